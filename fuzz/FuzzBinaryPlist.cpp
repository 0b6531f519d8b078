#include <cstring>
#include <vector>

#include "FuzzLoad.h"

// The binary form: every input is given the "bplist00" header.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> bytes(8 + size);
    std::memcpy(bytes.data(), "bplist00", 8);
    if (size != 0)
        std::memcpy(bytes.data() + 8, data, size);
    // Inputs that already start with the header (the seeds) are taken as they are.
    if (size >= 8 && std::memcmp(data, "bplist00", 8) == 0)
        FuzzLoad(reinterpret_cast<const char*>(data), size);
    else
        FuzzLoad(bytes.data(), bytes.size());
    return 0;
}
