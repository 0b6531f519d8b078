#include "IPA.h"

#include "ManifestReport.h"
#include "MethodBoundary.h"

#include <string>

// Whatever reading or reporting raises ends in the empty result; the IPA
// side writes no diagnostics.
HRESULT STDMETHODCALLTYPE CIPA::GetManifestInfo(BSTR ipaPath, BSTR* jsonInfo) {
    return travin::BstrMethod(
        jsonInfo,
        [&](AutoBSTR& result) {
            travin::ConversionScratch scratch;
            if (const char* path = travin::AnsiFromBstr(ipaPath, scratch)) {
                travin::Utf8IntoBstr report;
                WriteManifestReport(path, [&report](size_t size) { return report.Allocate(size); });
                report.Finish(result.put());
            }
        },
        [] {});
}
