// Utf8IntoBstr, which converts a text inside its own result, against
// BstrFromUtf8, which converts from a separate copy: the same outcome and the
// same UTF-16 units for any bytes.
#include <Conversions.h>

#include <oleauto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    BSTR plain = nullptr;
    const bool plainResult = travin::BstrFromUtf8(text, &plain);
    travin::Utf8IntoBstr writer;
    if (size != 0)
        std::memcpy(writer.Allocate(size), data, size);
    else
        writer.Allocate(0);
    BSTR inPlace = nullptr;
    const bool inPlaceResult = writer.Finish(&inPlace);
    if (plainResult != inPlaceResult)
        std::abort();
    if (plainResult && (SysStringLen(plain) != SysStringLen(inPlace) ||
                        std::memcmp(plain, inPlace, SysStringByteLen(plain)) != 0))
        std::abort();
    SysFreeString(plain);
    SysFreeString(inPlace);
    return 0;
}
