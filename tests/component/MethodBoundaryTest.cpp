// The boundary shared by the methods: the result pointer, what an escaping
// exception leaves, and the empty result.

#include "MethodBoundary.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace {

// Checks the wrappers that run a method's body and turn its outcome into an HRESULT. Each test
// passes a lambda as the body and CountEscape as the handler for exceptions that leave it. The
// handler records what it saw in g_escaped, which is shared, so it is reset before each test and
// each table row.
int g_escaped = 0;
// Rethrows the exception being handled to learn its type, so it may only be called from within a
// handler; elsewhere the bare throw would end the process. A runtime_error adds 1 and anything
// else 100, which keeps the kinds apart in one number.
void CountEscape() noexcept {
    try {
        throw;
    } catch (const std::runtime_error&) {
        ++g_escaped;
    } catch (...) {
        g_escaped += 100;
    }
}

class MethodBoundary : public ::testing::Test {
protected:
    void SetUp() override { g_escaped = 0; }
};

TEST_F(MethodBoundary, NullResultPointerRunsNothing) {
    bool ran = false;
    EXPECT_EQ(E_POINTER, travin::BstrMethod(
                             nullptr, [&](AutoBSTR&) { ran = true; }, CountEscape));
    EXPECT_FALSE(ran);
}

TEST_F(MethodBoundary, ResultIsTheBodysOrTheEmptyString) {
    struct Case {
        const char* name;
        bool make;
        bool raise;
        const char16_t* expected;
    };
    // An exception discards what the body had already made: the third row makes a string and still
    // expects the empty one.
    const Case cases[] = {
        {"made", true, false, u"made"},
        {"nothing made", false, false, u""},
        {"made, then thrown", true, true, u""},
        {"thrown", false, true, u""},
    };
    for (const Case& c : cases) {
        g_escaped = 0;
        BSTR out = SysAllocString(u"caller's garbage is not freed"); // an [out] is not read
        // BstrMethod overwrites out without freeing it, so this copy is needed to release the old
        // string at the end.
        BSTR garbage = out;
        const HRESULT hr = travin::BstrMethod(
            &out,
            [&](AutoBSTR& result) {
                if (c.make) {
                    result.reset(SysAllocString(u"made"));
                }
                if (c.raise) {
                    throw std::runtime_error("x");
                }
            },
            CountEscape);
        EXPECT_EQ(S_OK, hr) << c.name;
        ASSERT_NE(nullptr, out) << c.name;
        EXPECT_EQ(std::u16string(c.expected), std::u16string(out, SysStringLen(out))) << c.name;
        EXPECT_EQ(c.raise ? 1 : 0, g_escaped) << c.name;
        SysFreeString(out);
        SysFreeString(garbage);
    }
}

TEST_F(MethodBoundary, VoidMethodStopsEveryException) {
    EXPECT_EQ(S_OK, travin::VoidMethod([] { throw std::runtime_error("x"); }, CountEscape));
    EXPECT_EQ(S_OK, travin::VoidMethod([] { throw std::bad_alloc(); }, CountEscape));
    // One runtime_error and one bad_alloc give 1 + 100.
    EXPECT_EQ(101, g_escaped);
    EXPECT_EQ(S_OK, travin::VoidMethod([] {}, CountEscape));
    EXPECT_EQ(101, g_escaped);
}

} // namespace
