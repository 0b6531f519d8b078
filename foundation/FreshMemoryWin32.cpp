#include "FreshMemory.h"

#include <windows.h>

char* AllocateSystemPages(std::size_t size) {
    return static_cast<char*>(
        VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

void ReleaseSystemPages(char* bytes, std::size_t) noexcept {
    VirtualFree(bytes, 0, MEM_RELEASE);
}
