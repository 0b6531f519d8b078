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

// Takes the report a piece at a time, in order.
typedef std::function<void(const char* bytes, size_t size)> ReportSink;

// The report of BuildManifestReport handed to sink in pieces as it is
// written, once the file has been read, without the whole report in memory.
// A piece never ends inside a UTF-8 sequence that the bytes after it could
// complete, so that pieces convert one by one as the whole report does.
// Raises what BuildManifestReport raises, before sink is called.
void StreamManifestReport(const std::string& path, const ReportSink& sink);
