/*
 * Takes small requests from the heap and larger ones from VirtualAlloc; the size kept in the
 * deleter is compared with the same threshold again to choose the matching release.
 */
#include "FreshMemory.h"

#include <windows.h>

#include <new>

FreshMemory AllocateFreshMemory(std::size_t size) {
    if (size < kFreshMemoryFromSystem)
        return FreshMemory(new char[size], FreshMemoryRelease{size});
    void* block = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (block == nullptr)
        throw std::bad_alloc();
    return FreshMemory(static_cast<char*>(block), FreshMemoryRelease{size});
}

void FreshMemoryRelease::operator()(char* bytes) const noexcept {
    if (size < kFreshMemoryFromSystem)
        delete[] bytes;
    else
        VirtualFree(bytes, 0, MEM_RELEASE);
}
