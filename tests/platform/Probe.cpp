// A module found only through the PATH search.
#include <windows.h>

EXTERN_C TRAVIN_DLL_EXPORT int ProbeValue(void) {
    return 42;
}
