// COM and OLE Automation.
#ifndef TRAVIN_PLATFORM_OLE2_H
#define TRAVIN_PLATFORM_OLE2_H

#include <objbase.h>
#include <oleauto.h>

#endif // TRAVIN_PLATFORM_OLE2_H
