#pragma once

#include <string>

// Loads the property-list file at path (XML or binary) and returns its
// top-level string properties as a small JSON document. Loading failures
// propagate as raised by Plist::loadFile.
std::string BuildManifestReport(const std::string& path);
