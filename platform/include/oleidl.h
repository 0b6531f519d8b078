// Nothing of its own on Linux: the interfaces it builds on.
#ifndef TRAVIN_PLATFORM_OLEIDL_H
#define TRAVIN_PLATFORM_OLEIDL_H

#include <objidl.h>

#endif // TRAVIN_PLATFORM_OLEIDL_H
