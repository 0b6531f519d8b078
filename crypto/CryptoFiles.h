#pragma once

#include <cstddef>
#include <string>

// File system pieces of the crypto operations that differ between platforms.

// Reads a whole regular file into buffer. On Linux the file must not be open
// to its group or to others; Windows has no such mode to check. Gives false
// when the file cannot be opened, is no regular file, is too loose, or holds
// more than capacity bytes.
bool ReadOwnerOnlyFile(const std::string& path, char* buffer, std::size_t capacity,
                       std::size_t& length);

// Creates a new empty file in the folder of target, named after it, and
// gives its path. With ownerOnly only the owner may read or write it.
bool CreateFileBeside(const std::string& target, bool ownerOnly, std::string& created);

// Puts source in the place of target, replacing target in one step.
bool ReplaceFileWith(const std::string& source, const std::string& target);

// Whether path names something that is neither a regular file nor a folder
// (a FIFO or a device), whose reading could block or never end.
bool IsSpecialFile(const std::string& path);

// Whether path names an existing folder.
bool IsExistingFolder(const std::string& path);

void RemoveFileQuietly(const std::string& path) noexcept;
