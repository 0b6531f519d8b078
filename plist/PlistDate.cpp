#include "PlistTypes.h"

#include <cstdio>
#include <ctime>

namespace {

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Days from 1970-01-01 to year-month-day in the proleptic Gregorian calendar,
// month in 1..12. Exact for every year an int can hold.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = floorDiv(year, 400);
    const int64_t yearOfEra = year - era * 400;
    const int64_t monthFromMarch = month > 2 ? month - 3 : month + 9;
    const int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

} // namespace

PlistDate::PlistDate() : m_seconds(static_cast<int64_t>(std::time(nullptr))) {}

void PlistDate::set(const std::string& text) {
    // Fields the text lacks keep the epoch's values.
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &year, &month, &day, &hour, &minute,
                &second);
    set(month, day, year, hour, minute, second);
}

void PlistDate::set(int month, int day, int year, int hour, int minute, int second) {
    // Out-of-range fields carry over as calendar normalisation does; every
    // intermediate fits easily in 64 bits for any int input.
    const int64_t months = static_cast<int64_t>(year) * 12 + (static_cast<int64_t>(month) - 1);
    const int64_t normYear = floorDiv(months, 12);
    const int64_t normMonth = months - normYear * 12 + 1;
    const int64_t days = daysFromCivil(normYear, normMonth, 1) + (static_cast<int64_t>(day) - 1);
    m_seconds = days * 86400 + static_cast<int64_t>(hour) * 3600 +
                static_cast<int64_t>(minute) * 60 + second;
}
