#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Loads the property-list file at path (XML or binary) and returns its
// top-level string properties as a small JSON document. Loading failures
// propagate as raised by Plist::loadFile.
std::string BuildManifestReport(const std::string& path);

// Gives the address of size bytes that take the report, valid until
// WriteManifestReport returns.
typedef std::function<char*(size_t size)> ReportPlace;

// The report of BuildManifestReport, written into the memory that place
// gives for its exact size, once the file has been read. Raises what
// BuildManifestReport raises, before place is called.
void WriteManifestReport(const std::string& path, const ReportPlace& place);

// Room for units UTF-16 units that take the report, valid until
// WriteWideManifestReport returns.
template <typename Unit> using WideReportPlace = std::function<Unit*(size_t units)>;

// Converts size bytes of the report's text, a run holding a byte of 0x80 or
// more, to UTF-16 at out (room for size units); the units written, 0 when the
// conversion fails.
template <typename Unit>
using ReportWidener = size_t (*)(const char* bytes, size_t size, Unit* out);

constexpr size_t kWideReportFailed = ~size_t(0);

// The report of BuildManifestReport in UTF-16 (Unit is char16_t, or wchar_t
// on Windows), as converting the whole text with widen gives it, written into
// the room that place gives for as many units as the text has bytes (the most
// it can take), once the file has been read. Returns the units written, or
// kWideReportFailed when widen failed. Raises what BuildManifestReport raises,
// before place is called.
template <typename Unit>
size_t WriteWideManifestReport(const std::string& path, const WideReportPlace<Unit>& place,
                               ReportWidener<Unit> widen);

// Takes the report a piece at a time, in order.
typedef std::function<void(const char* bytes, size_t size)> ReportSink;

// The report of BuildManifestReport handed to sink in pieces as it is
// written, once the file has been read, without the whole report in memory.
// A piece never ends inside a UTF-8 sequence that the bytes after it could
// complete, so that pieces convert one by one as the whole report does.
// Raises what BuildManifestReport raises, before sink is called.
void StreamManifestReport(const std::string& path, const ReportSink& sink);
