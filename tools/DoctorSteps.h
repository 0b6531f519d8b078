// The doctor's steps that Linux and Windows share: the binding list and FIPS
// checks of a loaded crypto library, the pass-phrase file's text, and the key
// pair.
#pragma once

#include "Doctor.h"

#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>

namespace travinutil {

// Whether the library exports every name of the binding list (else a FAIL
// naming the first missing one); file names it in the lines.
bool CheckBindings(Report& report, const std::string& step, HMODULE library,
                   const std::string& file);

// VTL_FIPS_mode_set of the library with this build's access value.
void CheckFips(Report& report, const std::string& step, HMODULE library);

// The platform's texts of the pass-phrase checks: suffix follows each step's
// name (" (64-bit)"), the rest are the fixes.
struct PassPhraseFixes {
    std::string suffix;
    std::string cannotRead;
    std::string byteOrderMark;
    std::string length;
};

// The checks of the opened pass-phrase file by the rules the component reads
// it with, reading only what they need: it can be read, it has no byte-order
// mark and holds the 32 characters; then permissions, the platform's check of
// who may read it, which reports its own step. fileSize gives the file's size
// (-1 when unknown), by which a longer file is counted. True with the phrase
// when all hold.
bool CheckPassPhraseFile(Report& report, const std::string& file, std::FILE* opened,
                         const PassPhraseFixes& fixes, const std::function<long long()>& fileSize,
                         const std::function<bool()>& permissions, std::string& phrase);

// A setting is used as it stands: one that is not an absolute path (absolute
// false) FAILs, saying why that cannot work, with the fix to write one by
// command; true when it is absolute.
bool CheckAbsoluteSetting(Report& report, const std::string& step, const char* name,
                          const std::string& value, bool absolute, const std::string& why,
                          const std::string& command);

// Where the key pair's files are and what is known of the pass phrase.
struct KeyFiles {
    bool haveKeyPath = false;
    std::string keyPath;
    bool keyThere = false;
    bool havePhrase = false;
    std::string phrase;
    bool haveCertPath = false;
    std::string certPath;
    bool certThere = false;
};

// The private key opens with the pass phrase, the certificate matches it and
// is valid; suffix follows each step's name (" (64-bit)").
void CheckKeys(Report& report, const KeyFiles& files, const std::string& suffix = "");

} // namespace travinutil
