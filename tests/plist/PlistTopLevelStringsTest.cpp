/*
 * Compares two ways of getting a plist's top-level strings: picking them out of the dictionary
 * that loadFile fills, and receiving them from useTopLevelStrings. outcomeOf turns either read
 * into an Outcome, holding strings or an error, so that success and failure are compared alike.
 * The fixture writes a document to a temporary file and runs both reads on it. Inputs are
 * hand-written cases, documents from a seeded generator and the files of a fixture folder.
 */
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <functional>

#include <gtest/gtest.h>

#include "TempFolder.h"

#include "Plist.h"
#include "PlistTestSupport.h"

namespace {

// What a read gave: the top-level strings in order, or the error.
struct Outcome {
    // Kept in the order the read gave them, so a different order counts as a mismatch.
    std::vector<std::pair<std::string, std::string>> strings;
    // Empty when the read succeeded.
    std::string error;
};

bool operator==(const Outcome& a, const Outcome& b) {
    return a.strings == b.strings && a.error == b.error;
}

// GoogleTest calls this to print a mismatch. The brackets make empty keys and blank values
// visible.
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << (o.error.empty() ? "strings:" : "error " + o.error);
    for (const auto& s : o.strings)
        *os << " [" << s.first << "]=[" << s.second << "]";
}

// Runs read on a fresh Outcome and turns the two expected exception types into text. Strings
// gathered before a throw are dropped, so a read that fails late equals one that fails at once
// with the same error. Other exceptions pass through to the test.
template <class Read> Outcome outcomeOf(Read read) {
    Outcome outcome;
    try {
        read(outcome);
    } catch (const boost::bad_any_cast&) {
        // bad_any_cast derives from std::bad_cast, not from std::runtime_error, so it needs a
        // handler of its own.
        outcome.strings.clear();
        outcome.error = "bad_any_cast";
    } catch (const std::runtime_error& e) {
        outcome.strings.clear();
        outcome.error = std::string("runtime_error: ") + e.what();
    }
    return outcome;
}

Outcome throughLoadFile(const std::string& path) {
    return outcomeOf([&](Outcome& outcome) {
        PlistDict dict;
        Plist::loadFile(path, dict);
        for (const auto& entry : dict) {
            // The pointer form yields null for values of other types, which are skipped without an
            // exception.
            if (const std::string* value = boost::any_cast<std::string>(&entry.second))
                outcome.strings.emplace_back(entry.first, *value);
        }
    });
}

Outcome throughTopLevelStrings(const std::string& path) {
    return outcomeOf([&](Outcome& outcome) {
        Plist::useTopLevelStrings(path, [&](const std::vector<Plist::StringProperty>& properties) {
            for (const Plist::StringProperty& p : properties)
                outcome.strings.emplace_back(std::string(p.key), std::string(p.value));
        });
    });
}

// useTopLevelStrings must give exactly what loadFile's dictionary holds, or
// fail exactly as loadFile fails.
class PlistTopLevelStrings : public ::testing::Test {
protected:
    void SetUp() override { m_path = m_dir + "/Info.plist"; }

    void expectSameAsLoadFile(const std::string& content) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before either read opens it.
        std::ofstream(m_path, std::ios::binary | std::ios::trunc) << content;
        EXPECT_EQ(throughLoadFile(m_path), throughTopLevelStrings(m_path)) << content;
    }

    // Must stay declared before m_dir, whose initializer calls path() on it.
    TempFolder m_folder;
    std::string m_dir = m_folder.path();
    std::string m_path;
};

TEST_F(PlistTopLevelStrings, AgreeWithLoadFile) {
    // Repeated keys matter here: when A is first a string and then an integer, the dictionary ends
    // with the integer, so A must not be reported as a string. In the reverse order it must be.
    const std::string cases[] = {
        "",
        "abc",
        "<plist/>",
        "<dict/>",
        "<plist><dict/></plist>",
        "<plist><array><string>x</string></array></plist>",
        "<plist><array><nope/></array></plist>",
        "<plist><string>x</string></plist>",
        "<plist><dict></plist>",
        plistWithDict("<key>b</key><string>2</string><key>A</key><string>1</string>"),
        plistWithDict("<key>A</key><string>1</string><key>A</key><string>2</string>"),
        plistWithDict("<key>A</key><string>1</string><key>A</key><integer>2</integer>"),
        plistWithDict("<key>A</key><integer>1</integer><key>A</key><string>2</string>"),
        plistWithDict("<key>B</key><string/><key>a</key><string> </string><key>A</key>"
                      "<string>&amp;<![CDATA[x]]></string><key>AB</key><string><b/>y</string>"),
        plistWithDict("<key>A</key><string>1</string><key>N</key><dict><key>x</key></dict>"),
        plistWithDict("<key>A</key><string>1</string><key>N</key><array><dict>"
                      "<string>x</string></dict></array>"),
        plistWithDict("<key>A</key><string>1</string><key>B</key>"),
        plistWithDict("<key>A</key><key>B</key><string>1</string>"),
        plistWithDict("<string>1</string>"),
        plistWithDict("<key>A</key><string>1</string><key>B</key><Date/>"),
        plistWithDict(
            "<key>D</key><date>garbage</date><key>E</key><data>!!</data>"
            "<key>F</key><real>x</real><key>G</key><integer>x</integer>"
            "<key>H</key><true>x</true><key>I</key><false/><key>J</key><string>j</string>"),
        nestedPlist(Plist::kMaxXmlNesting),
        nestedPlist(Plist::kMaxXmlNesting + 1),
    };
    for (const std::string& content : cases)
        expectSameAsLoadFile(content);
}

TEST_F(PlistTopLevelStrings, AgreeOnGeneratedDocuments) {
    // The fixed seed gives the same documents on every run. An added or removed pick call changes
    // everything generated after it.
    uint32_t state = 2024;
    auto pick = [&state](uint32_t n) {
        // Unsigned arithmetic wraps modulo 2^32. The low bits of such a generator repeat quickly,
        // so the shift drops twelve of them. The first call turns 2024 into 87935527, shifted to
        // 21468, and pick(5) gives 3.
        state = state * 1664525u + 1013904223u;
        return (state >> 12) % n;
    };
    // The pick(7) calls rely on this length. "A" fills two of the seven places, which makes
    // repeated keys more frequent.
    const char* const keys[] = {"A", "AB", "B", "a", "", "\xC3\xA9", "A"};
    // The test kind < 13 below relies on this length. The last four entries are no valid values,
    // so they lead both reads into their error paths.
    const char* const leaves[] = {"<string>s</string>",
                                  "<string/>",
                                  "<integer>7</integer>",
                                  "<true/>",
                                  "<false/>",
                                  "<real>1.5</real>",
                                  "<date>2010-01-02T03:04:05Z</date>",
                                  "<data>SGVsbG8=</data>",
                                  "<string>a&amp;b</string>",
                                  "<unknown/>",
                                  "text",
                                  "<key>k</key>",
                                  "<String>x</String>"};
    // Kinds 0 to 12 are leaves, 13 is an array, and 14 and 15 are both dictionaries. From depth 4
    // on only leaves can be picked, which ends the recursion. It is a std::function so that the
    // lambda can call itself by name.
    std::function<std::string(int)> value = [&](int depth) -> std::string {
        const uint32_t kind = pick(depth < 4 ? 16 : 13);
        if (kind < 13)
            return leaves[kind];
        std::string body;
        const uint32_t count = pick(4);
        if (kind == 13) {
            for (uint32_t i = 0; i < count; ++i)
                body += value(depth + 1);
            return "<array>" + body + "</array>";
        }
        for (uint32_t i = 0; i < count; ++i) {
            // About one key in twenty and one value in twenty is left out, which gives
            // dictionaries with unpaired entries.
            if (pick(20) != 0)
                body += std::string("<key>") + keys[pick(7)] + "</key>";
            if (pick(20) != 0)
                body += value(depth + 1);
        }
        return "<dict>" + body + "</dict>";
    };
    for (int i = 0; i < 1500; ++i) {
        std::string top;
        // Mostly a dictionary at the top, as manifests have.
        if (pick(5) != 0) {
            const uint32_t count = pick(8);
            for (uint32_t k = 0; k < count; ++k) {
                if (pick(30) != 0)
                    top += std::string("<key>") + keys[pick(7)] + "</key>";
                if (pick(30) != 0)
                    top += value(1);
            }
            top = "<dict>" + top + "</dict>";
        } else {
            top = value(0);
        }
        // About one document in ten goes without the enclosing plist element.
        expectSameAsLoadFile(pick(10) != 0 ? "<plist version=\"1.0\">" + top + "</plist>" : top);
        // Stops at the first mismatch, since each failure prints its whole document.
        if (HasFailure())
            return;
    }
}

TEST_F(PlistTopLevelStrings, AgreeOnFixtures) {
    const std::string folder = TRAVIN_PLIST_FIXTURES;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        GTEST_SKIP() << "no fixtures in " << folder;
    int files = 0;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The length tests come first because size() - 4 would wrap around for a shorter name and
        // make compare throw.
        const bool plist = (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) ||
                           (name.size() > 7 && name.compare(name.size() - 7, 7, ".bplist") == 0);
        if (!plist)
            continue;
        const std::string path = folder + "/" + name;
        EXPECT_EQ(throughLoadFile(path), throughTopLevelStrings(path)) << name;
        ++files;
    }
    closedir(dir);
    // A folder that opens but holds no matching file fails here, so the test can't pass without
    // comparing anything.
    EXPECT_GT(files, 0);
}

TEST_F(PlistTopLevelStrings, MissingFileFailsAsLoadFile) {
    const std::string missing = m_dir + "/missing.plist";
    EXPECT_EQ("runtime_error: Can't open file: " + missing, throughTopLevelStrings(missing).error);
}

} // namespace
