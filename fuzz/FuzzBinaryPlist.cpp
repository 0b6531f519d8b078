#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzLoad.h"
#include "BinaryReadAgreement.h"

namespace {

bool isBudgetError(const std::string& outcome) {
    return outcome.compare(0, 42, "error: Plist: binary property list expands") == 0;
}

} // namespace

// The binary form: every input is given the "bplist00" header. Besides
// loading, the strings-only read must give what the full read gives; only
// where the full read runs out of its budgets may the strings-only read,
// which builds less, succeed or fail otherwise.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes;
    // Inputs that already start with the header (the seeds) are taken as they are.
    if (size < 8 || std::memcmp(data, "bplist00", 8) != 0)
        bytes = "bplist00";
    bytes.append(reinterpret_cast<const char*>(data), size);
    FuzzLoad(bytes.data(), bytes.size());
    const std::string full = bplist_test::topStringsOfFullRead(bytes);
    if (!isBudgetError(full) && bplist_test::topStringsOfStringsRead(bytes) != full)
        std::abort();
    return 0;
}
