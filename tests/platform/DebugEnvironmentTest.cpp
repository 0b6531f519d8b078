// Debugger output and the process environment.
#include "TestSupport.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Captures nest like a stack: the inner one takes over the lines, and at the end of its scope the
// outer one receives them again. The outer list therefore holds "first" and the empty line, but
// neither of the inner two.
TEST(DebugOutput, SinkReceivesExactLinesAndCanBeRestored) {
    ScopedEnv target("TRAVINUTILITY_DEBUG_OUTPUT", nullptr);
    {
        CapturedDebugLines outer;
        OutputDebugStringA("[TravinUtility] first");
        {
            CapturedDebugLines inner;
            OutputDebugStringA("inner line");
            // The wide form reaches the sink as UTF-8, so U+00E9 is expected as the two bytes C3
            // A9.
            OutputDebugStringW(u"wide \u00e9");
            EXPECT_EQ(inner.lines(), (std::vector<std::string>{"inner line", "wide \xC3\xA9"}));
        }
        // An empty string still counts as a line, while a null pointer adds none, which is why the
        // outer list ends with a single "".
        OutputDebugStringA("");
        OutputDebugStringA(nullptr);
        EXPECT_EQ(outer.lines(), (std::vector<std::string>{"[TravinUtility] first", ""}));
    }
    // No sink and no target: nothing is shown and nothing fails.
    OutputDebugStringA("dropped");
}

TEST(DebugOutput, OutputKeepsTheLastError) {
    CapturedDebugLines capture;
    // Set after the capture is in place, so that only the output call stands between this value
    // and the check.
    SetLastError(ERROR_MORE_DATA);
    OutputDebugStringA("x");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
}

// Eight threads append 200 lines each to one file. The check walks the result line by line, so a
// lost, doubled or interleaved line shows up as a wrong count or a mismatch.
TEST(DebugOutput, FileTargetAppendsLinesFromManyThreads) {
    TempFolder folder;
    const std::string file = folder.path() + "/debug.log";
    // These 9 bytes must survive at the front, which proves that the target is appended to and not
    // truncated; parsing starts at offset 9 for the same reason.
    writeFile(file, "existing\n");
    ScopedEnv target("TRAVINUTILITY_DEBUG_OUTPUT", file.c_str());
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string line = "thread " + std::to_string(t) + std::string(100, 'x');
            for (int i = 0; i < kLines; ++i) {
                OutputDebugStringA(line.c_str());
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const std::string text = readFile(file);
    ASSERT_EQ(text.compare(0, 9, "existing\n"), 0);
    std::vector<int> counts(kThreads, 0);
    size_t pos = 9;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(pos, end - pos);
        // "thread " takes up indexes 0 to 6, so the digit is at 7. This works only while thread
        // numbers have one digit, so kThreads must not exceed 10.
        const int t = line[7] - '0';
        ASSERT_EQ(line, "thread " + std::to_string(t) + std::string(100, 'x'));
        ++counts[t];
        pos = end + 1;
    }
    for (int c : counts) {
        EXPECT_EQ(c, kLines);
    }
}

// Threads trace while a sink comes and goes: each line reaches the sink whole
// or goes to the default target (none here); TSan reports a race.
TEST(DebugOutput, SinkSetAndRemovedWhileThreadsTrace) {
    ScopedEnv target("TRAVINUTILITY_DEBUG_OUTPUT", nullptr);
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&done] {
            while (!done) {
                OutputDebugStringA("a whole line");
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        CapturedDebugLines capture;
        std::this_thread::yield();
        // A round may capture nothing if no thread ran in time; the loop then checks nothing and
        // the round passes.
        for (const std::string& line : capture.lines()) {
            ASSERT_EQ(line, "a whole line");
        }
    }
    done = true;
    for (auto& t : threads) {
        t.join();
    }
}

TEST(DebugOutput, StderrTarget) {
    ScopedEnv target("TRAVINUTILITY_DEBUG_OUTPUT", "stderr");
    ::testing::internal::CaptureStderr();
    OutputDebugStringA("to standard error");
    // The text passed in has no line end, so the newline expected here is added by the output
    // itself.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to standard error\n");
}

TEST(Environment, GetFollowsWindowsReturnConventions) {
    ScopedEnv v("TRAVIN_TEST_VAR", "value");
    char buffer[16];
    // Success returns the length without the NUL, 5 for "value"; a buffer of exactly 6 is enough,
    // as the last call on this variable shows.
    EXPECT_EQ(GetEnvironmentVariableA("TRAVIN_TEST_VAR", buffer, sizeof buffer), 5u);
    EXPECT_STREQ(buffer, "value");
    // Too small (no room for the NUL): the size needed, NUL included.
    char small[5] = {'#', '#', '#', '#', '#'};
    EXPECT_EQ(GetEnvironmentVariableA("TRAVIN_TEST_VAR", small, 5), 6u);
    EXPECT_EQ(GetEnvironmentVariableA("TRAVIN_TEST_VAR", nullptr, 0), 6u);
    EXPECT_EQ(GetEnvironmentVariableA("TRAVIN_TEST_VAR", buffer, 6), 5u);

    ScopedEnv absent("TRAVIN_TEST_ABSENT", nullptr);
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableA("TRAVIN_TEST_ABSENT", buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));

    ScopedEnv empty("TRAVIN_TEST_EMPTY", "");
    // An empty value and an absent variable both return 0, and only the last error tells them
    // apart. Presetting the not-found code proves that the call resets it to success.
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    EXPECT_EQ(GetEnvironmentVariableA("TRAVIN_TEST_EMPTY", buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

// Lookups on many threads while another thread changes the table, adding
// variables so that the table itself moves: each lookup sees one whole value.
TEST(Environment, LookupsSeeWholeValuesWhileTheTableChanges) {
    ScopedEnv v("TRAVIN_TEST_RACE", "short");
    const std::string kLong(300, 'L');
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> started{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t) {
        readers.emplace_back([&] {
            ++started;
            char buffer[512];
            while (!done.load()) {
                const DWORD got =
                    GetEnvironmentVariableA("TRAVIN_TEST_RACE", buffer, sizeof buffer);
                // A result that doesn't fit returns the size needed, which is no valid length for
                // the buffer; it becomes an empty string here and counts as torn.
                const std::string value(buffer, got < sizeof buffer ? got : 0);
                if (value != "short" && value != kLong) {
                    ++torn;
                }
                char expanded[512];
                // Only failure is checked here, not the expanded text; 300 characters and the NUL
                // fit in 512.
                if (ExpandEnvironmentStringsA("%TRAVIN_TEST_RACE%", expanded, sizeof expanded) ==
                    0) {
                    ++torn;
                }
            }
        });
    }
    // Without this wait the changes could be over before the readers have begun, and nothing would
    // overlap.
    while (started.load() < 6) {
        std::this_thread::yield();
    }
    std::vector<std::string> added;
    for (int i = 0; i < 400; ++i) {
        // Even rounds set 300 characters and odd ones 5, so a lookup that mixed the two would
        // match neither.
        ASSERT_TRUE(
            SetEnvironmentVariableA("TRAVIN_TEST_RACE", i % 2 == 0 ? kLong.c_str() : "short"));
        added.push_back("TRAVIN_TEST_RACE_" + std::to_string(i));
        ASSERT_TRUE(SetEnvironmentVariableA(added.back().c_str(), "x"));
    }
    done = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    for (const std::string& name : added) {
        SetEnvironmentVariableA(name.c_str(), nullptr);
    }
    EXPECT_EQ(torn.load(), 0);
}

TEST(Environment, SetChangesTheTableThatGetenvReads) {
    ScopedEnv v("TRAVIN_TEST_SET", nullptr);
    // Backslashes and semicolons must come back from getenv unchanged: the value is stored as
    // given, with no path translation.
    ASSERT_TRUE(SetEnvironmentVariableA("TRAVIN_TEST_SET", "D:\\A;D:\\B;D:\\Client"));
    ASSERT_NE(std::getenv("TRAVIN_TEST_SET"), nullptr);
    EXPECT_STREQ(std::getenv("TRAVIN_TEST_SET"), "D:\\A;D:\\B;D:\\Client");
    ASSERT_TRUE(SetEnvironmentVariableA("TRAVIN_TEST_SET", nullptr));
    EXPECT_EQ(std::getenv("TRAVIN_TEST_SET"), nullptr);
    // A name can't contain '=', which separates name and value in the table, nor be empty.
    EXPECT_FALSE(SetEnvironmentVariableA("BAD=NAME", "x"));
    EXPECT_FALSE(SetEnvironmentVariableA("", "x"));
}

TEST(Environment, ExpandsKnownNamesAndKeepsUnknownOnes) {
    ScopedEnv v("TRAVIN_TEST_DIR", "/opt/x");
    ScopedEnv u("TRAVIN_TEST_NOPE", nullptr);
    char out[64];
    // The unset name stays with its percent signs, and the last '%' has no partner, so it's copied
    // as it is. The output has 34 characters, and the return value counts the NUL too, giving 35.
    const DWORD n =
        ExpandEnvironmentStringsA("%TRAVIN_TEST_DIR%/lib;%TRAVIN_TEST_NOPE%;100%", out, sizeof out);
    EXPECT_STREQ(out, "/opt/x/lib;%TRAVIN_TEST_NOPE%;100%");
    EXPECT_EQ(n, std::strlen(out) + 1);
}

} // namespace
