// Nothing of its own on Linux: the interfaces it builds on.
#ifndef TRAVIN_PLATFORM_OCIDL_H
#define TRAVIN_PLATFORM_OCIDL_H

#include <oaidl.h>

#endif // TRAVIN_PLATFORM_OCIDL_H
