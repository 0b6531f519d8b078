#include <string>

#include <gtest/gtest.h>

#include "Plist.h"

namespace {

std::string decode(const char* text) {
    const PlistData data = Plist::Base64Decode(text);
    return std::string(data.begin(), data.end());
}

TEST(PlistBase64, DecodesRfc4648Vectors) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {{"", ""},
                 {"Zg==", "f"},
                 {"Zm8=", "fo"},
                 {"Zm9v", "foo"},
                 {"Zm9vYg==", "foob"},
                 {"Zm9vYmE=", "fooba"},
                 {"Zm9vYmFy", "foobar"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.expected, decode(c.text));
    }
}

TEST(PlistBase64, WholeAlphabetAndHighBytes) {
    // Every symbol of the alphabet once, in order, gives the bytes of the 6-bit
    // sequence 0..63.
    const std::string all =
        decode("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    ASSERT_EQ(48u, all.size());
    EXPECT_EQ(std::string("\x00\x10\x83", 3), all.substr(0, 3));
    EXPECT_EQ(std::string("\xF3\xDF\xBF", 3), all.substr(45));
    EXPECT_EQ(std::string("\xFF\xEF", 2), decode("/+8="));
}

TEST(PlistBase64, SkipsCharactersOutsideTheAlphabet) {
    EXPECT_EQ("foobar", decode(" Zm9v\r\n\tYm Fy\n"));
    EXPECT_EQ("foobar", decode("Zm\xC3\xA9\x80\xFF"
                               "9vYmFy"));
    EXPECT_EQ("foob", decode("Zm9v-Yg_*==!"));
}

TEST(PlistBase64, PaddingEndsDecoding) {
    const struct {
        const char* text;
        std::string expected;
    } cases[] = {
        {"=Zm9v", ""},     // in place of c1
        {"Z=m9v", ""},     // in place of c2
        {"Zm=9v", "f"},    // in place of c3: first byte only
        {"Zm9=v", "fo"},   // in place of c4: first two bytes
        {"Zg==Zm9v", "f"}, // nothing after the padding
        {"Zm9vZ=", "foo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.expected, decode(c.text));
    }
}

TEST(PlistBase64, GroupCutOffByTheEndGivesNothing) {
    EXPECT_EQ("", decode("Z"));
    EXPECT_EQ("", decode("Zm"));
    EXPECT_EQ("", decode("Zm9"));
    EXPECT_EQ("foo", decode("Zm9vYmE"));
}

} // namespace
