// The doctor's steps that Linux and Windows share: the binding list and FIPS
// checks of a loaded crypto library, and the key pair.
#pragma once

#include "Doctor.h"

#include <windows.h>

#include <string>

namespace travinutil {

// Whether the library exports every name of the binding list (else a FAIL
// naming the first missing one); file names it in the lines.
bool CheckBindings(Report& report, const std::string& step, HMODULE library,
                   const std::string& file);

// VTL_FIPS_mode_set of the library with this build's access value.
void CheckFips(Report& report, const std::string& step, HMODULE library);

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
