#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "Plist.h"

// Loads data as a property list; the documented failures are expected, any
// other outcome (a crash, a sanitizer report, another exception) is a finding.
inline void FuzzLoad(const char* data, size_t size) {
    PlistDict dict;
    try {
        Plist::loadBytes(data, static_cast<int64_t>(size), dict);
    } catch (const std::runtime_error&) {
    } catch (const std::bad_cast&) {
    }
}
