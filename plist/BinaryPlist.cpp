#include "BinaryPlist.h"

#include <stdexcept>

namespace Plist {

PlistValue readBinaryPlist(const char*, int64_t) {
    throw std::runtime_error("Plist: binary property lists are not supported yet");
}

} // namespace Plist
