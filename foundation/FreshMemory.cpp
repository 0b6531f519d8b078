#include "FreshMemory.h"

#include <new>

FreshMemory AllocateFreshMemory(std::size_t size) {
    if (size < kFreshMemoryFromSystem)
        return FreshMemory(new char[size], FreshMemoryRelease{size});
    char* block = AllocateSystemPages(size);
    if (block == nullptr)
        throw std::bad_alloc();
    return FreshMemory(block, FreshMemoryRelease{size});
}

void FreshMemoryRelease::operator()(char* bytes) const noexcept {
    if (size < kFreshMemoryFromSystem)
        delete[] bytes;
    else
        ReleaseSystemPages(bytes, size);
}
