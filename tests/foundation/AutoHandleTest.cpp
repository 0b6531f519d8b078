/*
 * Checks that the owning handle wrappers release a resource exactly once, whichever way it leaves
 * them. The fakes make releases visible: `FakeTraits` appends each closed value to the shared
 * `g_closed`, so tests can compare both number and order, and the counted fakes expose their
 * reference count. The fixture clears `g_closed` before each test, since the list outlives them.
 * The last tests turn to real resources, where the evidence is a closed descriptor or, for strings
 * and variants, the sanitiser build.
 */
#include "AutoHandle.h"
#include "FileDescriptor.h"
#include "Win32Handles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace {

// A fake resource: small integers, 0 is "nothing"; every close is recorded.
std::vector<int> g_closed;

struct FakeTraits {
    using value_type = int;
    // A handle holding this value owns nothing and must not call `close`; otherwise a 0 would turn
    // up in `g_closed` and break the comparisons.
    static value_type invalid() noexcept { return 0; }
    static void close(value_type& value) noexcept { g_closed.push_back(value); }
};
using AutoFake = AutoHandle<FakeTraits>;

// A reference-counted fake object.
struct Counted {
    // Starts at one for the creator's reference, which the `AutoCounted` constructor takes over
    // without adding another.
    int references = 1;
    bool freed = false;
};
// Sets a flag in place of deleting, so a test can keep the object on its stack and still inspect
// it after the last release.
void DropCounted(Counted* object) {
    if (--object->references == 0) {
        object->freed = true;
    }
}
void TakeCounted(Counted* object) {
    ++object->references;
}
using AutoCounted = AutoCountedPointer<Counted, DropCounted, TakeCounted>;

class AutoHandleTest : public ::testing::Test {
protected:
    void SetUp() override { g_closed.clear(); }
};

TEST_F(AutoHandleTest, ReleasesOnceOnEveryWayOut) {
    {
        AutoFake empty;
        EXPECT_FALSE(empty);
        AutoFake held(7);
        EXPECT_TRUE(held);
        EXPECT_EQ(7, held.get());
    }
    EXPECT_EQ(std::vector<int>{7}, g_closed);

    g_closed.clear();
    AutoFake a(1);
    AutoFake b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(1, b.get());
    AutoFake c(2);
    // Assigning closes what `c` held, 2, before or while it takes over 1. The value 1 has now
    // passed through three handles without being closed.
    c = std::move(b); // 2 goes, 1 moves
    EXPECT_EQ(std::vector<int>{2}, g_closed);
    c.reset(3);
    EXPECT_EQ((std::vector<int>{2, 1}), g_closed);
    // `release` hands 3 to the caller without closing it, so the list stays at 2, 1. The `reset`
    // of the now empty handle adds nothing either.
    EXPECT_EQ(3, c.release());
    EXPECT_FALSE(c);
    c.reset();
    EXPECT_EQ((std::vector<int>{2, 1}), g_closed);
}

TEST_F(AutoHandleTest, PutReleasesTheOldValueAndFillsTheHandle) {
    AutoFake handle(4);
    // `put` is for functions that return a resource through a pointer. It closes the old value
    // first, as the caller's write would otherwise lose it, and the write then goes straight into
    // the handle.
    int* out = handle.put();
    EXPECT_EQ(std::vector<int>{4}, g_closed);
    EXPECT_EQ(0, *out);
    *out = 5;
    EXPECT_EQ(5, handle.get());
    handle.reset();
    EXPECT_EQ((std::vector<int>{4, 5}), g_closed);
}

TEST_F(AutoHandleTest, CopiesOfACountedObjectFreeItOnceAfterTheLast) {
    Counted object;
    {
        AutoCounted first(&object);
        // The count runs 1, 2 with `second`, 3 with `third`, 2 when the inner scope ends, 1 after
        // `first.reset()` and 0 when `second` goes.
        AutoCounted second = first.copy();
        EXPECT_EQ(2, object.references);
        {
            AutoCounted third = AutoCounted::copyOf(&object);
            EXPECT_EQ(3, object.references);
        }
        first.reset();
        EXPECT_FALSE(object.freed);
        EXPECT_EQ(second.get(), &object);
    }
    EXPECT_TRUE(object.freed);
    EXPECT_EQ(0, object.references);

    AutoCounted empty;
    // `TakeCounted` dereferences its argument, so copying an empty handle must skip it and give
    // another empty one.
    EXPECT_FALSE(empty.copy());
}

// An object counted as COM objects are.
struct FakeInterface {
    ULONG references = 1;
    ULONG AddRef() { return ++references; }
    ULONG Release() { return --references; }
};

TEST_F(AutoHandleTest, ComPointersReleaseTheirOwnReference) {
    FakeInterface object;
    {
        AutoCom<FakeInterface> first;
        *first.put() = &object; // as a creation function hands it out
        // `put` took over the reference the object began with, so only the copy calls `AddRef`: 1
        // becomes 2, then 1 after the reset and 0 at the end of the scope.
        AutoCom<FakeInterface> second = first.copy();
        EXPECT_EQ(2u, object.references);
        first.reset();
        EXPECT_EQ(1u, object.references);
    }
    EXPECT_EQ(0u, object.references);
}

TEST_F(AutoHandleTest, FileDescriptorIsClosed) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    {
        AutoFileDescriptor read(fds[0]);
        AutoFileDescriptor write(fds[1]);
        EXPECT_TRUE(read);
    }
    // `fcntl` fails on a closed descriptor. The check must follow the scope directly, because a
    // descriptor opened in between could get the same number.
    EXPECT_EQ(-1, fcntl(fds[0], F_GETFD));
    EXPECT_EQ(-1, fcntl(fds[1], F_GETFD));
    AutoFileDescriptor none;
    EXPECT_FALSE(none);
    // Here the empty value is -1 and not 0, since 0 is a valid descriptor.
    EXPECT_EQ(-1, none.get());
}

TEST_F(AutoHandleTest, AutomationValuesAreFreed) {
    // The sanitiser build finds a string or variant left behind.
    AutoBSTR text(SysAllocString(u"abc"));
    ASSERT_TRUE(text);
    EXPECT_EQ(3u, SysStringLen(text.get()));
    *text.put() = SysAllocString(u"de");
    // `put` had to free "abc" before the new string was stored, or it would leak.
    EXPECT_EQ(2u, SysStringLen(text.get()));

    AutoVARIANT value;
    EXPECT_FALSE(value);
    // `put` hands out an empty variant, and setting the type and string through the pointer makes
    // the wrapper their owner. Moving resets the source to empty, so only `moved` frees the
    // string.
    VARIANT* out = value.put();
    EXPECT_EQ(VT_EMPTY, out->vt);
    out->vt = VT_BSTR;
    out->bstrVal = SysAllocString(u"held");
    EXPECT_TRUE(value);
    AutoVARIANT moved(std::move(value));
    EXPECT_FALSE(value);
    EXPECT_EQ(VT_BSTR, moved.get().vt);
}

} // namespace
