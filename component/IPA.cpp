#include "IPA.h"

#include "ManifestReport.h"
#include "MethodBoundary.h"

#include <climits>
#include <new>
#include <string>

namespace {

// A run of the report's UTF-8 converted as the conversion of the whole text
// converts it: at once when it fits an int, else in pieces that end before an
// ASCII byte, so that none splits a sequence. 0 when it does not convert.
size_t WidenReportRun(const char* bytes, size_t size, OLECHAR* out) {
    size_t units = 0;
    while (size > 0) {
        size_t piece = size;
        if (piece > INT_MAX) {
            piece = INT_MAX;
            while (piece > 0 && static_cast<unsigned char>(bytes[piece]) >= 0x80)
                --piece;
            if (piece == 0)
                return 0;
        }
        const int converted = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(piece),
                                                  out + units, static_cast<int>(piece));
        if (converted <= 0)
            return 0;
        units += static_cast<size_t>(converted);
        bytes += piece;
        size -= piece;
    }
    return units;
}

} // namespace

// Whatever reading or reporting raises ends in the empty result; the IPA
// side writes no diagnostics. The report is written in UTF-16 straight into
// the result, as BstrFromUtf8 would convert its UTF-8 text.
HRESULT STDMETHODCALLTYPE CIPA::GetManifestInfo(BSTR ipaPath, BSTR* jsonInfo) {
    return travin::BstrMethod(
        jsonInfo,
        [&](AutoBSTR& result) {
            travin::ConversionScratch scratch;
            const char* path = travin::AnsiFromBstr(ipaPath, scratch);
            if (path == nullptr)
                return;
            AutoBSTR wide;
            size_t room = 0;
            const size_t units = WriteWideManifestReport<OLECHAR>(
                path,
                [&wide, &room](size_t size) {
                    wide.reset(size <= UINT_MAX
                                   ? SysAllocStringLen(nullptr, static_cast<UINT>(size))
                                   : nullptr);
                    if (!wide)
                        throw std::bad_alloc();
                    room = size;
                    return wide.get();
                },
                &WidenReportRun);
            if (units == room)
                result.reset(wide.release());
            else if (units != kWideReportFailed) // shorter in UTF-16: a result of its own length
                result.reset(SysAllocStringLen(wide.get(), static_cast<UINT>(units)));
        },
        [] {});
}
