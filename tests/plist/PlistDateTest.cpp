/*
 * Checks how PlistDate turns text or separate fields into seconds since 1970 in UTC. The fixture
 * switches the process to an unusual time zone for each test, so a conversion that used local time
 * would give wrong numbers. Fixed values cover well-formed, out-of-range and incomplete dates, and
 * a pseudo-random run compares the arithmetic with timegm.
 */
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "PlistTypes.h"

namespace {

// Dates never depend on the local time zone: run with one far from UTC, with
// a daylight saving rule and a fractional offset.
class PlistDateTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        m_hadTz = old != nullptr;
        if (m_hadTz)
            m_oldTz = old;
        // Local time is 13:45 ahead of UTC, with daylight saving from the last Sunday of September
        // to the first Sunday of April.
        setenv("TZ", "XST-13:45XDT,M9.5.0,M4.1.0", 1);
        // The C library takes over a changed TZ for certain only after this call, so it is
        // repeated on restoring.
        tzset();
    }
    void TearDown() override {
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    static int64_t fromText(const std::string& text) {
        PlistDate date;
        date.set(text);
        return date.secondsSinceEpoch();
    }

private:
    bool m_hadTz = false;
    std::string m_oldTz;
};

// The rows cover both sides of the epoch, a leap day, and years past the 32-bit range. The first
// is 14611 days * 86400 + 11045 seconds = 1262401445.
TEST_F(PlistDateTest, TextIsReadAsUtc) {
    const struct {
        const char* text;
        int64_t expected;
    } cases[] = {
        {"2010-01-02T03:04:05Z", 1262401445},  {"1970-01-01T00:00:00Z", 0},
        {"1969-12-31T23:59:59Z", -1},          {"2000-02-29T00:00:00Z", 951782400},
        {"2010-07-15T12:00:00Z", 1279195200},  {"3000-12-31T23:59:59Z", 32535215999},
        {"1900-01-01T00:00:00Z", -2208988800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.expected, fromText(c.text));
    }
}

TEST_F(PlistDateTest, FieldsOutOfRangeCarryOver) {
    EXPECT_EQ(1293840000, fromText("2010-13-01T00:00:00Z")); // 2011-01-01
    EXPECT_EQ(1262304060, fromText("2010-01-01T00:00:60Z")); // next minute
    EXPECT_EQ(1267315200, fromText("2010-03-00T00:00:00Z")); // 2010-02-28
    EXPECT_EQ(1259625600, fromText("2010-00-01T00:00:00Z")); // 2009-12-01
    // Both fields carry: month 0 is December 2009, and its day 32 is 2010-01-01.
    EXPECT_EQ(1262304000, fromText("2010-00-32T00:00:00Z")); // 2009-12-32
    EXPECT_EQ(1262304000 + 99 * 3600, fromText("2010-01-01T99:00:00Z"));
}

TEST_F(PlistDateTest, MalformedTextTakesEpochFieldsForWhatIsMissing) {
    EXPECT_EQ(0, fromText(""));
    EXPECT_EQ(0, fromText("garbage"));
    // A missing month or day counts as 1 and a missing time as zero, so this is
    // 2010-01-01T00:00:00.
    EXPECT_EQ(1262304000, fromText("2010"));
    EXPECT_EQ(1272672000, fromText("2010-05")); // 2010-05-01
    EXPECT_EQ(1262401440, fromText("2010-01-02T03:04"));
}

TEST_F(PlistDateTest, AgreesWithTimegmNormalisation) {
    // A fixed seed gives the same dates on every run, so a failure can be repeated.
    uint32_t state = 12345;
    // Returns a value from -span to span: for 40 the remainder is 0 to 80, less 40.
    auto next = [&state](int span) {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 8) % static_cast<uint32_t>(2 * span + 1)) - span;
    };
    for (int i = 0; i < 20000; ++i) {
        const int year = 1970 + next(400);
        const int month = 6 + next(40);
        const int day = 15 + next(100);
        const int hour = 12 + next(60);
        const int minute = 30 + next(200);
        const int second = 30 + next(5000);
        std::tm tm{};
        // struct tm counts years from 1900 and months from 0, while PlistDate takes the plain year
        // and months from 1.
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        const int64_t expected = static_cast<int64_t>(timegm(&tm));
        PlistDate date;
        date.set(month, day, year, hour, minute, second);
        ASSERT_EQ(expected, date.secondsSinceEpoch())
            << year << "-" << month << "-" << day << " " << hour << ":" << minute << ":" << second;
    }
}

TEST_F(PlistDateTest, ExtremeFieldsGiveAValue) {
    PlistDate date;
    // Only the sign is checked, as no exact result is laid down for such fields.
    date.set(INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX);
    EXPECT_GT(date.secondsSinceEpoch(), 0);
    date.set(INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN);
    EXPECT_LT(date.secondsSinceEpoch(), 0);
    EXPECT_GT(fromText("9999-99-99T99:99:99Z"), fromText("9999-01-01T00:00:00Z"));
    EXPECT_LT(fromText("-999-01-01T00:00:00Z"), 0);
}

TEST_F(PlistDateTest, NewDateHoldsTheCurrentTime) {
    // The clock is read on both sides, so a second that ticks over in between does no harm.
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    const PlistDate date;
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    EXPECT_LE(before, date.secondsSinceEpoch());
    EXPECT_GE(after, date.secondsSinceEpoch());
}

} // namespace
