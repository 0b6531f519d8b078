/*
 * Checks a path class that trims trailing separators and keeps short text inside the object and
 * longer text on the heap. The tests see only the text pointer, so `HeldInside` derives the
 * storage from its address. Most tests pair that check with the text itself, as a wrong switch
 * between the two places could leave either one wrong. Copies and assignments are read after their
 * source is gone or changed, to show that each object owns its text.
 */
#include "FileLocation.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Asks whether the text's address falls within the bytes of the object itself. The end is
// excluded, as it is the first byte behind the object.
bool HeldInside(const FileLocation& location) {
    const char* self = reinterpret_cast<const char*>(&location);
    return location.text() >= self && location.text() < self + sizeof(FileLocation);
}

struct TrimCase {
    const char* input;
    const char* expected;
};

// googletest finds this by the type of its argument, so it must stay in the namespace of
// `TrimCase`. A failing case then shows its path.
void PrintTo(const TrimCase& c, std::ostream* os) {
    *os << '"' << c.input << '"';
}

class FileLocationTrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(FileLocationTrimTest, DropsTrailingSeparatorsButKeepsALoneOne) {
    const TrimCase& c = GetParam();
    FileLocation location(c.input);
    EXPECT_STREQ(c.expected, location.text());
    EXPECT_EQ(std::string(c.expected).size(), location.length());
    EXPECT_EQ(std::string(c.expected), static_cast<std::string>(location));
}

// Both kinds of separator are trimmed in any mix: `/opt/a/b` loses all four that follow it. A path
// made only of separators keeps its first character, so two backslashes give one backslash and
// `//` gives `/`.
INSTANTIATE_TEST_SUITE_P(
    Paths, FileLocationTrimTest,
    ::testing::Values(TrimCase{"D:\\keys\\", "D:\\keys"}, TrimCase{"D:\\keys/", "D:\\keys"},
                      TrimCase{"D:\\dir\\\\", "D:\\dir"}, TrimCase{"/opt/a/b//\\/", "/opt/a/b"},
                      TrimCase{"/", "/"}, TrimCase{"\\\\", "\\"}, TrimCase{"//", "/"},
                      TrimCase{"a", "a"}, TrimCase{"a/b", "a/b"}, TrimCase{"", ""}));

TEST(FileLocationTest, NullAndEmptyGiveTheEmptyPath) {
    FileLocation fromNull(nullptr);
    FileLocation fromEmpty("");
    // With a null pointer the count of 5 must be ignored; nothing may be read.
    FileLocation fromCount(nullptr, 5);
    for (const FileLocation* location : {&fromNull, &fromEmpty, &fromCount}) {
        ASSERT_NE(nullptr, location->text());
        EXPECT_STREQ("", location->text());
        EXPECT_EQ(0u, location->length());
        EXPECT_TRUE(HeldInside(*location));
        EXPECT_EQ(std::string(), static_cast<std::string>(*location));
    }
    FileLocation copy(fromNull);
    EXPECT_STREQ("", copy.text());
}

TEST(FileLocationTest, CountTakesOnlyThatPrefixAndTrimsIt) {
    // The first 13 characters are `/opt/crypto//`. Trimming then leaves 11, and `lib` is never
    // seen.
    FileLocation location("/opt/crypto//lib", 13);
    EXPECT_STREQ("/opt/crypto", location.text());
}

TEST(FileLocationTest, A127CharacterPathStaysInsideA128CharacterPathGoesToTheHeap) {
    // 127 characters and the terminator fill 128 bytes, the longest text that stays inside; one
    // more character moves it to the heap.
    const std::string path127(127, 'p');
    FileLocation inside(path127.c_str());
    EXPECT_TRUE(HeldInside(inside));
    EXPECT_EQ(path127, static_cast<std::string>(inside));

    const std::string path128(128, 'q');
    FileLocation onHeap(path128.c_str());
    EXPECT_FALSE(HeldInside(onHeap));
    EXPECT_EQ(path128, static_cast<std::string>(onHeap));

    // Trimming decides where the text lives.
    FileLocation trimmed((path127 + "//").c_str());
    EXPECT_TRUE(HeldInside(trimmed));
    // The input had 129 characters, but only the 127 left after trimming count for the choice of
    // storage.
    EXPECT_EQ(127u, trimmed.length());
}

TEST(FileLocationTest, CopyOfAHeapPathIsIndependent) {
    const std::string path(300, 'x');
    auto* source = new FileLocation(path.c_str());
    FileLocation copy(*source);
    EXPECT_FALSE(HeldInside(copy));
    EXPECT_NE(source->text(), copy.text());
    // The source goes before the copy is read, so a copy that shared its heap text would fail
    // here.
    delete source;
    EXPECT_EQ(path, static_cast<std::string>(copy));
}

TEST(FileLocationTest, CopyKeepsTheTextExactly) {
    // A lone separator is the text that a second, careless trim while copying would turn into an
    // empty path.
    FileLocation lone("/");
    FileLocation copy(lone);
    EXPECT_STREQ("/", copy.text());
    FileLocation inside("C:\\a\\b");
    FileLocation insideCopy(inside);
    EXPECT_TRUE(HeldInside(insideCopy));
    EXPECT_STREQ("C:\\a\\b", insideCopy.text());
}

TEST(FileLocationTest, AssignmentMovesBetweenInlineAndHeap) {
    FileLocation location("short");
    const std::string longPath(200, 'l');
    location.assign(longPath.c_str(), longPath.size());
    EXPECT_FALSE(HeldInside(location));
    EXPECT_EQ(longPath, static_cast<std::string>(location));
    // The temporary is destroyed at the end of this statement, so the text must have been taken
    // over by then. The 200-character heap text is given up at the same time.
    location = FileLocation("again/");
    EXPECT_TRUE(HeldInside(location));
    EXPECT_STREQ("again", location.text());
    location.clear();
    EXPECT_STREQ("", location.text());
    EXPECT_TRUE(HeldInside(location));
}

TEST(FileLocationTest, AssigningFromItsOwnTextIsSafe) {
    std::string longPath(200, 'h');
    longPath += "/tail/";
    FileLocation location(longPath.c_str());
    // The source is the very buffer being replaced, so the new text has to be complete before the
    // old one is freed. The path is 205 characters long: 206 less the trimmed slash.
    location.assign(location.text(), location.length());
    EXPECT_EQ(longPath.substr(0, longPath.size() - 1), static_cast<std::string>(location));
    // A part of its own heap text, short enough to move inside.
    location.assign(location.text() + 190, 15);
    // Offset 190 plus 15 characters reaches exactly to the end at 205: ten `h` and the five of
    // `/tail`. The text moves from the heap into the object while its source is that same heap
    // text.
    EXPECT_TRUE(HeldInside(location));
    EXPECT_EQ(std::string(10, 'h') + "/tail", static_cast<std::string>(location));
    FileLocation& same = location;
    // Assigning an object to itself must leave the text as it was, not clear it first.
    location = same;
    EXPECT_EQ(std::string(10, 'h') + "/tail", static_cast<std::string>(location));
}

} // namespace
