// The binding list's names for the doctor command (a file of its own: the
// list's 0.9.8 declarations do not mix with the system's OpenSSL headers).
#include "Doctor.h"

#include "CryptoBindingList.h"

namespace travinutil {

namespace {

constexpr std::size_t kRequired = VtlCryptoCount(VtlCryptoKind::required);

struct RequiredNames {
    const char* names[kRequired] = {};
    constexpr RequiredNames() {
        std::size_t next = 0;
        for (const VtlCryptoBinding& binding : kVtlCryptoBindings) {
            if (binding.kind == VtlCryptoKind::required)
                names[next++] = binding.name;
        }
    }
};

constexpr RequiredNames kRequiredNames;

} // namespace

const char* const* const kCryptoBindingNames = kRequiredNames.names;
const std::size_t kCryptoBindingNameCount = kRequired;

} // namespace travinutil
