// The type library's IDL text, written from the one interface description
// that drives dispatch on Linux.
#pragma once

#include "TypeLibrary.h"

#include <string>

namespace travin {

// {6C5A72F5-8E43-...} as IDL writes a uuid: upper case, no braces.
std::string IdlUuid(const GUID& guid);

// The whole of component/win/TravinUtility.idl.
std::string IdlFromDescription(const TypeLibraryDescription& library);

} // namespace travin
