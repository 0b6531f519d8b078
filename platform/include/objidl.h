// Nothing of its own on Linux: the interfaces it builds on.
#ifndef TRAVIN_PLATFORM_OBJIDL_H
#define TRAVIN_PLATFORM_OBJIDL_H

#include <unknwn.h>

#endif // TRAVIN_PLATFORM_OBJIDL_H
