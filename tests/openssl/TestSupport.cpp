/*
 * Points the crypto wrapper at a chosen library folder through VTL_LIBPATH, loads it and checks
 * the status, and can swap the whole environ table for a test's own entries until the scope ends.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

std::string LibraryDir() {
    return TRAVIN_TEST_LIBRARY_DIR;
}

std::string VariantDir(const std::string& variant) {
    return std::string(TRAVIN_TEST_VARIANT_DIR) + "/" + variant;
}

void UseLibraryFolder(const std::string& folder) {
    ::setenv("VTL_LIBPATH", folder.c_str(), 1);
}

void LoadLibraryForTest(int fips, const std::string& folder) {
    UseLibraryFolder(folder);
    crypto_wrapper_status status{};
    crypto_wrapper_load(&status, fips);
    ASSERT_EQ(0, status.code) << (status.library_path ? status.library_path : "(no path)") << " "
                              << (status.function_name ? status.function_name : "");
}

ScopedEnvironment::ScopedEnvironment(std::vector<std::string> entries)
    : m_entries(std::move(entries)), m_saved(environ) {
    for (std::string& entry : m_entries) {
        // These pointers lead into m_entries, so its strings must not change or move while environ
        // uses the table.
        m_table.push_back(&entry[0]);
    }
    // Readers of environ stop at this null pointer.
    m_table.push_back(nullptr);
    environ = m_table.data();
}

ScopedEnvironment::~ScopedEnvironment() {
    environ = m_saved;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
