#pragma once

// Folders that no other user can change (Linux): the folders of the key pair
// are judged by these rules, and doctor reports by them.

#ifndef _WIN32
#include <FileDescriptor.h>

#include <string>

#include <sys/stat.h>

// Whether the caller or root owns the file.
bool IsOwnedByTheCallerOrRoot(const struct stat& info);

// Opens folder by walking to it from "/" (from the working folder for a
// relative path), one name at a time, each opened without following a link:
// every folder on the way must belong to the caller or root and be writable
// by no group or other unless it is sticky, and a link on the way is
// followed only when the caller or root owns it (at most 40 links). result
// then holds the folder (readable where the caller may read it, else opened
// for its names only) and closed tells whether no one but the caller and
// root can put a file in it (not sticky-open to others). False, with problem
// naming the folder or link and why, when one is missing or not trusted.
bool OpenTrustedFolder(const std::string& folder, AutoFileDescriptor& result, bool& closed,
                       std::string* problem);
#endif
