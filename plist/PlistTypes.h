#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/any.hpp>

// One property-list value: exactly one of std::string (UTF-8), int64_t, double,
// bool, PlistDate, PlistData, PlistArray or PlistDict.
typedef boost::any PlistValue;
typedef std::map<std::string, PlistValue> PlistDict;
typedef std::vector<PlistValue> PlistArray;
typedef std::vector<char> PlistData;

// Seconds since 1970-01-01T00:00:00 UTC.
class PlistDate {
public:
    PlistDate();
    explicit PlistDate(int64_t seconds) : m_seconds(seconds) {}

    void set(const std::string& text);
    void set(int month, int day, int year, int hour, int minute, int second);

    int64_t secondsSinceEpoch() const { return m_seconds; }

private:
    int64_t m_seconds;
};
