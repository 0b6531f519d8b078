#include <cstring>

#include "FuzzLoad.h"

// The XML form: inputs that would be taken as binary are left out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 8 && std::memcmp(data, "bplist00", 8) == 0)
        return 0;
    FuzzLoad(reinterpret_cast<const char*>(data), size);
    return 0;
}
