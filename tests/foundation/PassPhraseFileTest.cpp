// The form of a pass-phrase file, shared by the component and doctor.
#include "PassPhraseFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Exactly 32 characters, so substr(0, 31) is one short and an added "x" makes 33.
const std::string kPhrase = "0123456789abcdef0123456789ABCDEF";

TEST(PassPhraseFileTest, ThirtyTwoCharactersAndOneLineEnd) {
    // Length alone does not decide: 31 characters and "\n" also make 32 bytes, and so does a line
    // end in place of the 17th character, yet both are refused.
    const struct {
        std::string text;
        bool phrase;
    } kCases[] = {
        {kPhrase, true},
        {kPhrase + "\n", true},
        {kPhrase + "\r\n", true},
        {kPhrase.substr(0, 31), false},
        {kPhrase.substr(0, 31) + "\n", false},
        {kPhrase + "x", false},
        {kPhrase + "\n\n", false},
        {kPhrase + "\r", false},
        {kPhrase.substr(0, 31) + "\r\n", false},
        {kPhrase.substr(0, 16) + "\n" + kPhrase.substr(17), false},
        {kPhrase.substr(0, 16) + "\r" + kPhrase.substr(17), false},
        {"\xEF\xBB\xBF" + kPhrase, false},
        {"", false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(IsPassPhraseText(c.text.data(), c.text.size()), c.phrase) << c.text;
    // The longest accepted file is 32 characters and "\r\n", 34 bytes.
    EXPECT_EQ(kPassPhraseFileMost, kPhrase.size() + 2);
}

TEST(PassPhraseFileTest, ByteOrderMarksAndTheBody) {
    const struct {
        std::string text;
        size_t mark;
    } kCases[] = {
        {"\xEF\xBB\xBF" + kPhrase, 3},
        {"\xFF\xFE" + kPhrase, 2},
        {"\xFE\xFF" + kPhrase, 2},
        {"\xEF\xBB", 0},
        {kPhrase, 0},
        {"", 0},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(ByteOrderMarkLength(c.text.data(), c.text.size()), c.mark) << c.text;
    const std::string crlf = kPhrase + "\r\n";
    EXPECT_EQ(PassPhraseBodyLength(crlf.data(), crlf.size()), 32u);
    EXPECT_EQ(PassPhraseBodyLength("\r\n", 2), 0u);
    // One line end is taken off, not both: the 4 bytes lose the last "\n" and the first stays in
    // the body, which gives 3.
    EXPECT_EQ(PassPhraseBodyLength("ab\n\n", 4), 3u);
}

} // namespace
