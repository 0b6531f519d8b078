#include "FreshMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;

} // namespace

FreshMemory AllocateFreshMemory(std::size_t size) {
    if (size < kFreshMemoryFromSystem)
        return FreshMemory(new char[size], FreshMemoryRelease{size});
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    const std::uintptr_t start =
        (reinterpret_cast<std::uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(kHugePage - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    return FreshMemory(static_cast<char*>(block), FreshMemoryRelease{size});
}

void FreshMemoryRelease::operator()(char* bytes) const noexcept {
    if (size < kFreshMemoryFromSystem)
        delete[] bytes;
    else
        ::munmap(bytes, size);
}
