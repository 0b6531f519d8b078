#include "IPA.h"

#include "Conversions.h"
#include "ManifestReport.h"

#include <string>

HRESULT STDMETHODCALLTYPE CIPA::GetManifestInfo(BSTR ipaPath, BSTR* jsonInfo) {
    if (jsonInfo == nullptr)
        return E_POINTER;
    *jsonInfo = nullptr;
    // Whatever reading or reporting raises ends here: the caller gets the
    // empty result. The IPA side writes no diagnostics.
    try {
        travin::ConversionScratch scratch;
        const char* path = travin::AnsiFromBstr(ipaPath, scratch);
        if (path != nullptr) {
            std::string report = BuildManifestReport(path);
            travin::BstrFromUtf8(report, jsonInfo);
        }
    } catch (...) {
        if (*jsonInfo != nullptr) {
            SysFreeString(*jsonInfo);
            *jsonInfo = nullptr;
        }
    }
    if (*jsonInfo == nullptr)
        *jsonInfo = travin::EmptyBstr();
    return S_OK;
}
