#pragma once

#include <cstddef>
#include <memory>

// A large buffer that is written once, taken straight from the system: its
// pages are fresh, take memory only as they are first written, and on Linux
// are asked for as huge pages, which cost far less to fault in. Small buffers
// come from the heap.

struct FreshMemoryRelease {
    std::size_t size = 0;
    void operator()(char* bytes) const noexcept;
};
using FreshMemory = std::unique_ptr<char[], FreshMemoryRelease>;

// size bytes; raises std::bad_alloc when there are none.
FreshMemory AllocateFreshMemory(std::size_t size);

// From this size on, the memory comes from the system.
constexpr std::size_t kFreshMemoryFromSystem = std::size_t(1) << 20;
