#include "FreshMemory.h"

#include <sys/mman.h>

char* AllocateSystemPages(std::size_t size) {
    // Every page is faulted in by the one call, as 4 KiB pages: huge pages may
    // stall a fault while the kernel compacts memory for them.
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return block == MAP_FAILED ? nullptr : static_cast<char*>(block);
}

void ReleaseSystemPages(char* bytes, std::size_t size) noexcept {
    ::munmap(bytes, size);
}
