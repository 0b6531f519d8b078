#include "FreshMemory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// Heap and system memory alike hold what is written to every byte and go back
// where they came from (the sanitizer builds see a wrong release).
TEST(FreshMemory, EveryByteHoldsWhatIsWritten) {
    for (const std::size_t size : {std::size_t(0), std::size_t(1), kFreshMemoryFromSystem - 1,
                                   kFreshMemoryFromSystem, (std::size_t(5) << 20) + 3}) {
        FreshMemory memory = AllocateFreshMemory(size);
        ASSERT_NE(memory.get(), nullptr) << size;
        for (std::size_t i = 0; i < size; ++i)
            memory[i] = static_cast<char>(i * 7);
        bool same = true;
        for (std::size_t i = 0; i < size && same; ++i)
            same = memory[i] == static_cast<char>(i * 7);
        EXPECT_TRUE(same) << size;
    }
}

} // namespace
