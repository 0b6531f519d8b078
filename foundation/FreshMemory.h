#pragma once

#include <cstddef>
#include <memory>

// A large buffer that is written whole at once, taken straight from the
// system: its pages are fresh and, on Linux, faulted in together when it is
// made rather than one at a time as they are written. Small buffers come
// from the heap.

struct FreshMemoryRelease {
    std::size_t size = 0;
    void operator()(char* bytes) const noexcept;
};
using FreshMemory = std::unique_ptr<char[], FreshMemoryRelease>;

// size bytes; raises std::bad_alloc when there are none.
FreshMemory AllocateFreshMemory(std::size_t size);

// From this size on, the memory comes from the system.
constexpr std::size_t kFreshMemoryFromSystem = std::size_t(1) << 20;

// The system's half (FreshMemoryPosix.cpp, FreshMemoryWin32.cpp): size bytes
// of fresh pages, or null; and their release.
char* AllocateSystemPages(std::size_t size);
void ReleaseSystemPages(char* bytes, std::size_t size) noexcept;
