/*
 * Runs each property list found under the fixture folder through the reader and compares the
 * outcome with the expectation files lying next to it. The folder is searched when the tests are
 * set up, so a new fixture needs no change here, just a .json or an .error file. A list that
 * should load is checked through its manifest report and, if a .values file exists, through a dump
 * of all its values.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Plist.h"
#include "PlistDump.h"
#include "BinaryReadAgreement.h"
#include "ManifestReport.h"

namespace {

const std::string kFixtures = TRAVIN_PLIST_FIXTURES;

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Returns false if the file cannot be opened, which the test uses to find out which expectation
// files exist.
bool readText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream out;
    out << in.rdbuf();
    text = out.str();
    return true;
}

// Every property list under the fixture folder and its subfolders: each file
// that is not an expectation (.json, .error, .values) or a script.
void collect(const std::string& folder, const std::string& prefix, std::vector<std::string>& out) {
    // A folder that cannot be opened adds no names and raises no error.
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Besides hidden files this skips "." and "..", which would otherwise make the recursion
        // endless.
        if (name.empty() || name[0] == '.')
            continue;
        const std::string path = folder + "/" + name;
        if (entry->d_type == DT_DIR) {
            collect(path, prefix + name + "/", out);
            continue;
        }
        if (endsWith(name, ".json") || endsWith(name, ".error") || endsWith(name, ".values") ||
            endsWith(name, ".py") || endsWith(name, ".sh") || endsWith(name, ".md"))
            continue;
        out.push_back(prefix + name);
    }
    closedir(dir);
}

std::vector<std::string> fixtures() {
    std::vector<std::string> names;
    collect(kFixtures, "", names);
    // readdir gives no fixed order; sorting keeps the order of the tests the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

class PlistFixture : public testing::TestWithParam<std::string> {};

TEST_P(PlistFixture, GivesItsExpectedResult) {
    const std::string path = kFixtures + "/" + GetParam();
    std::string expectedReport, expectedError, expectedValues;
    const bool hasReport = readText(path + ".json", expectedReport);
    const bool hasError = readText(path + ".error", expectedError);
    ASSERT_TRUE(hasReport != hasError) << "needs exactly one of .json and .error";

    std::string bytes;
    ASSERT_TRUE(readText(path, bytes));
    // Lists in other formats skip this comparison, because the strings-only read takes binary
    // input.
    if (bytes.compare(0, 8, "bplist00") == 0) {
        EXPECT_EQ(bplist_test::topStringsOfStringsRead(bytes),
                  bplist_test::topStringsOfFullRead(bytes));
    }

    PlistDict dict;
    std::string error = "(no error)";
    try {
        Plist::loadFile(path, dict);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (hasError) {
        EXPECT_EQ(error, expectedError);
        // A fixture that must fail has no report to compare, so the test ends here.
        return;
    }
    ASSERT_EQ(error, "(no error)");
    if (readText(path + ".values", expectedValues)) {
        EXPECT_EQ(bplist_test::dump(dict), expectedValues);
    }
    EXPECT_EQ(BuildManifestReport(path), expectedReport);
}

// GoogleTest accepts letters, digits and underscores in a name, so "a/b.plist" becomes
// "a_b_plist". Two paths that differ just in replaced characters would get the same name, which
// GoogleTest rejects.
std::string testName(const testing::TestParamInfo<std::string>& info) {
    std::string name;
    for (char c : info.param)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Writers, PlistFixture, testing::ValuesIn(fixtures()), testName);

} // namespace
