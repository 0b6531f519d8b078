#pragma once

#include <cstdint>

#include "PlistTypes.h"

namespace Plist {

// Reads data that begins with "bplist00"; returns the top-level value.
PlistValue readBinaryPlist(const char* data, int64_t size);

} // namespace Plist
