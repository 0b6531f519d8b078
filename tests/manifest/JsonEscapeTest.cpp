/*
 * Compares the block scanners that look for the next byte to escape in JSON with a plain
 * byte-by-byte search. The rule for a single byte is tested first for the 256 values, since the
 * plain search rests on it. The scanners from finders() then run over systematic blocks and over
 * pseudo-random ones, and must return the same index as firstByDefinition.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JsonEscape.h"

namespace {

// Takes a block and a starting index; the result is the index of the first byte to escape from
// there on, or kBlock if there is none.
typedef unsigned (*Finder)(const char*, unsigned);

unsigned firstByDefinition(const char* block, unsigned from) {
    for (unsigned i = from; i < json_escape::kBlock; ++i) {
        if (json_escape::needsEscape(static_cast<unsigned char>(block[i])))
            return i;
    }
    return json_escape::kBlock;
}

std::vector<std::pair<const char*, Finder>> finders() {
    std::vector<std::pair<const char*, Finder>> all = {
        {"words", &json_escape::firstToEscapeInWords},
        {"chosen", &json_escape::firstToEscape},
    };
#if defined(__SSE2__)
    all.push_back({"vector", &json_escape::firstToEscapeInVector});
#endif
    return all;
}

TEST(JsonEscape, NeedsEscapeExactlyForQuoteBackslashAndControls) {
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(c < 0x20 || c == '"' || c == '\\', json_escape::needsEscape(c)) << c;
}

// Every byte value at every place, with and without a second byte to find
// after it, from every starting index: neighbours and borrows between the
// bytes of a word must not change what is found.
TEST(JsonEscape, FindersAgreeWithTheDefinition) {
    // Values at the edges of the rule: 0x1F and 0x20 lie on both sides of the control limit, 0x21
    // and 0x5D are next to the quote and the backslash, and 0x7F and 0x80 differ in the top bit.
    const unsigned char seconds[] = {'x',  0x00, 0x1F, 0x20, '"', '\\',
                                     0x21, 0x5D, 0x7F, 0x80, 0xFF};
    for (const auto& finder : finders()) {
        SCOPED_TRACE(finder.first);
        for (unsigned at = 0; at < json_escape::kBlock; ++at) {
            for (int byte = 0; byte < 256; ++byte) {
                // The last value, kBlock, stands for a block without a second byte.
                for (unsigned later = at + 1; later <= json_escape::kBlock; ++later) {
                    for (unsigned char second : seconds) {
                        char block[json_escape::kBlock];
                        std::memset(block, 'x', sizeof block);
                        block[at] = static_cast<char>(byte);
                        if (later < json_escape::kBlock)
                            block[later] = static_cast<char>(second);
                        for (unsigned from = 0; from <= json_escape::kBlock; ++from) {
                            const unsigned expected = firstByDefinition(block, from);
                            const unsigned found = finder.second(block, from);
                            if (found != expected) {
                                ADD_FAILURE() << "byte " << byte << " at " << at << ", byte "
                                              << int(second) << " at " << later << ", from " << from
                                              << ": found " << found << ", expected " << expected;
                                // One report is enough: a broken scanner would otherwise add a
                                // failure for a great many combinations.
                                return;
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(JsonEscape, FindersAgreeOnMixedBlocks) {
    uint32_t state = 7;
    auto next = [&state] {
        // The fixed seed repeats the same blocks in each run. Unsigned overflow wraps modulo 2^32,
        // and the low 8 bits are dropped because they repeat with short periods in such a
        // generator.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const unsigned char bytes[] = {'a', 'Z',  ' ',  0x00, 0x01, 0x1F,
                                   '"', '\\', 0x7F, 0x80, 0xC3, 0xFF};
    for (const auto& finder : finders()) {
        SCOPED_TRACE(finder.first);
        for (int round = 0; round < 20000; ++round) {
            char block[json_escape::kBlock];
            for (char& c : block)
                c = static_cast<char>(bytes[next() % sizeof bytes]);
            // The added 1 lets the start be kBlock itself, where nothing is left to scan.
            const unsigned from = next() % (json_escape::kBlock + 1);
            ASSERT_EQ(firstByDefinition(block, from), finder.second(block, from))
                << std::string(block, sizeof block) << " from " << from;
        }
    }
}

} // namespace
