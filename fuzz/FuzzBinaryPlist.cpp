#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzLoad.h"
#include "TopLevelStrings.h"

// The binary form: every input is given the "bplist00" header. Besides
// loading, the strings-only read must agree with the full read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes;
    // Inputs that already start with the header (the seeds) are taken as they are.
    if (size < 8 || std::memcmp(data, "bplist00", 8) != 0)
        bytes = "bplist00";
    bytes.append(reinterpret_cast<const char*>(data), size);
    FuzzLoad(bytes.data(), bytes.size());
    if (bplist_test::topStringsOfStringsRead(bytes) != bplist_test::topStringsOfFullRead(bytes))
        std::abort();
    return 0;
}
