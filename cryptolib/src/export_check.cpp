// Takes the address of every entry of the binding list under its 0.9.8 name,
// so that the library does not link unless it defines each of them. This file
// sees only the 0.9.8 declarations, never OpenSSL 3's.
#include "CryptoBindingList.h"

#define VTL_DECLARE_F(kind, ret, name, params, args) extern "C" ret name params;
#define VTL_DECLARE_V(kind, ret, name, params) extern "C" ret name params;
VTL_CRYPTO_BINDINGS(VTL_DECLARE_F, VTL_DECLARE_V)

#define VTL_ADDRESS_F(kind, ret, name, params, args) reinterpret_cast<void*>(&name),
#define VTL_ADDRESS_V(kind, ret, name, params) reinterpret_cast<void*>(&name),

extern "C" __attribute__((used)) void* const vtl_every_entry[] = {
    VTL_CRYPTO_BINDINGS(VTL_ADDRESS_F, VTL_ADDRESS_V)};
