/*
 * Checks the text that two exception classes give through `what()`. `DebuggableException` stores
 * nothing and answers with the name of the object's actual class, in a text shared by all objects
 * of that class. `ExceptionPL` keeps its own copy of a message, given as a string or as a
 * character range, and each copied exception gets separate storage. The tests throw derived
 * classes and catch them by base reference, since catching by value would cut off the derived
 * part.
 */
#include "DebuggableException.h"
#include "ExceptionPL.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

// The tests compare the full name, so this class stays outside any unnamed namespace, which would
// become part of the text.
class PlainFailure : public DebuggableException {};
class NamedFailure : public ExceptionPL {
public:
    using ExceptionPL::ExceptionPL;
};

namespace Outer {
namespace Inner {
class NestedFailure : public DebuggableException {};
} // namespace Inner
} // namespace Outer

static_assert(std::is_empty<WindowsPlatform::ExceptionDebuggingInfo>::value,
              "the marker base holds nothing");
// Equal sizes rule out a text pointer or buffer in each object; the name must come from the type.
static_assert(sizeof(DebuggableException) == sizeof(std::exception),
              "DebuggableException adds no storage");

TEST(DebuggableExceptionTest, WhatNamesTheMostDerivedClassWhateverTheHandler) {
    try {
        throw PlainFailure();
    } catch (const std::exception& e) {
        EXPECT_STREQ("class PlainFailure", e.what());
    }
    try {
        throw Outer::Inner::NestedFailure();
    } catch (const DebuggableException& e) {
        EXPECT_STREQ("class Outer::Inner::NestedFailure", e.what());
    }
    EXPECT_STREQ("class DebuggableException", DebuggableException().what());
}

TEST(DebuggableExceptionTest, TextBelongsToTheClassNotTheObject) {
    PlainFailure a;
    PlainFailure b(a);
    // Compares addresses, not characters: two objects of one class must return the very same text.
    EXPECT_EQ(a.what(), b.what());
    EXPECT_NE(a.what(), Outer::Inner::NestedFailure().what());
}

TEST(DebuggableExceptionTest, ThreadsFormingTheTextAtOnceShareOneText) {
    // A class used in this test alone, so its text has not been formed before the threads start
    // and they really compete for it.
    class RacedFailure : public DebuggableException {};
    std::vector<const char*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // `i` is captured by value because the loop changes it. Each thread writes only its own
        // element and the vector keeps its size, so no lock is needed. The stored pointer outlives
        // the temporary exception, as the text belongs to the class.
        threads.emplace_back([&seen, i] { seen[i] = RacedFailure().what(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const char* text : seen) {
        EXPECT_EQ(seen[0], text);
    }
    // Searches for a part only, since the name of a local class also carries its enclosing
    // function.
    EXPECT_NE(nullptr, std::strstr(seen[0], "RacedFailure"));
}

TEST(ExceptionPLTest, EmptyTextGivesEmptyNeverNull) {
    ExceptionPL fromText("");
    ASSERT_NE(nullptr, fromText.what());
    EXPECT_STREQ("", fromText.what());
    const char* none = "abc";
    // Start and end are equal, so the range is empty even though "abc" lies behind the pointer.
    ExceptionPL fromRange(none, none);
    ASSERT_NE(nullptr, fromRange.what());
    EXPECT_STREQ("", fromRange.what());
    ExceptionPL copy(fromRange);
    EXPECT_STREQ("", copy.what());
}

TEST(ExceptionPLTest, RangeWithNulReportsAndCopiesOnlyThePartBeforeIt) {
    const char data[] = {'a', 'b', '\0', 'c', 'd'};
    // The range has five characters and no terminator at its end, but the text stops at the NUL at
    // index 2. In the copy, index 2 must hold the terminator.
    ExceptionPL e(data, data + sizeof data);
    EXPECT_STREQ("ab", e.what());
    ExceptionPL copy(e);
    EXPECT_STREQ("ab", copy.what());
    EXPECT_EQ('\0', copy.what()[2]);
}

TEST(ExceptionPLTest, RangeNeedsNoTerminator) {
    const std::string message = "Dynamic library failed to load";
    // The range ends after seven characters, with a space and more text behind it. Reading past
    // the end would show in the result.
    ExceptionPL e(message.data(), message.data() + 7);
    EXPECT_STREQ("Dynamic", e.what());
}

TEST(ExceptionPLTest, CopyIsIndependentOfTheSource) {
    auto source = std::make_unique<NamedFailure>("the message");
    std::string buffer = "mutable";
    ExceptionPL fromBuffer(buffer.c_str());
    // Changing the buffer after construction shows whether the text was copied or only pointed to.
    buffer[0] = 'X';
    EXPECT_STREQ("mutable", fromBuffer.what());

    NamedFailure copy(*source);
    EXPECT_NE(source->what(), copy.what());
    // Destroys the source before the copy is read; a shared buffer would be dangling here.
    source.reset();
    EXPECT_STREQ("the message", copy.what());
}

TEST(ExceptionPLTest, ThrownCopyKeepsTextAndClass) {
    try {
        throw NamedFailure("load failed");
    } catch (const DebuggableException& e) {
        EXPECT_STREQ("load failed", e.what());
        // `what()` now returns the message, yet the class name can still be had from the same base
        // reference.
        EXPECT_STREQ("class NamedFailure", ExceptionClassNameText(e));
    }
}
