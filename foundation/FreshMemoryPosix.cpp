#include "FreshMemory.h"

#include <sys/mman.h>

#include <new>

FreshMemory AllocateFreshMemory(std::size_t size) {
    if (size < kFreshMemoryFromSystem)
        return FreshMemory(new char[size], FreshMemoryRelease{size});
    // Every page is faulted in by the one call, as 4 KiB pages: huge pages may
    // stall a fault while the kernel compacts memory for them.
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    return FreshMemory(static_cast<char*>(block), FreshMemoryRelease{size});
}

void FreshMemoryRelease::operator()(char* bytes) const noexcept {
    if (size < kFreshMemoryFromSystem)
        delete[] bytes;
    else
        ::munmap(bytes, size);
}
