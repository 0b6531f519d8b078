// The binding list's names for the doctor command (a file of its own: the
// list's 0.9.8 declarations do not mix with the system's OpenSSL headers).
#include "Doctor.h"

#include "CryptoBindingList.h"

namespace travinutil {

#define TRAVINUTIL_NAME_F(ret, name, params, args) #name,
#define TRAVINUTIL_NAME_V(ret, name, params) #name,
const char* const kCryptoBindingNames[] = {
    VTL_CRYPTO_BINDINGS(TRAVINUTIL_NAME_F, TRAVINUTIL_NAME_V)};
#undef TRAVINUTIL_NAME_F
#undef TRAVINUTIL_NAME_V

const std::size_t kCryptoBindingNameCount =
    sizeof kCryptoBindingNames / sizeof kCryptoBindingNames[0];

} // namespace travinutil
