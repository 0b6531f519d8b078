#pragma once

#include "TempFolder.h"

#include "CryptoWrapper.h"

#include <string>
#include <vector>

// Folder of our crypto library builds, and of the faulty test variants.
std::string LibraryDir();
std::string VariantDir(const std::string& variant);

// Points VTL_LIBPATH at a folder for the rest of this test process.
void UseLibraryFolder(const std::string& folder);

// Loads and binds a library from the folder; fails the test unless code 0.
void LoadLibraryForTest(int fips, const std::string& folder = LibraryDir());

// Replaces the process environment table by the given entries while alive.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::vector<std::string> entries);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::string> m_entries;
    std::vector<char*> m_table;
    char** m_saved;
};

std::string ReadWholeFile(const std::string& path);
