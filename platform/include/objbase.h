// Declared in windows.h on Linux.
#pragma once
#include <windows.h>
