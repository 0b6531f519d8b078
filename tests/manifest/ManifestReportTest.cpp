#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "TempFolder.h"

#include "ManifestReport.h"
#include "Plist.h"
#include "PlistTypes.h"

#include <TextUtilities.h>

namespace {

// The frame with no property in it; tabs and line ends are part of the expected text.
const std::string kEmptyReport = "{\n\t\"properties\":\n\t{\n\t}\n}";

class ManifestReport : public ::testing::Test {
protected:
    std::string write(const std::string& content) {
        // The number of files written so far makes the name, Info0.plist and then Info1.plist, so
        // a test can write several without overwriting one.
        const std::string path = m_dir + "/Info" + std::to_string(m_created.size()) + ".plist";
        // The temporary stream closes the file at the end of this statement, so the content is
        // complete before the path is returned and read.
        std::ofstream(path, std::ios::binary) << content;
        m_created.push_back(path);
        return path;
    }

    // The report of an XML plist whose top-level dictionary holds body.
    std::string reportOf(const std::string& body) {
        return BuildManifestReport(write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                         "<plist version=\"1.0\"><dict>" +
                                         body + "</dict></plist>"));
    }

    // Declared before m_dir, whose initializer calls it.
    TempFolder m_folder;
    std::string m_dir = m_folder.path();
    std::vector<std::string> m_created;
};

TEST_F(ManifestReport, WithoutStringsOnlyTheFrameIsWritten) {
    EXPECT_EQ(kEmptyReport, reportOf(""));
    // No other kind appears, not even as text, and nested strings neither.
    EXPECT_EQ(kEmptyReport,
              reportOf("<key>Int</key><integer>1</integer><key>Real</key><real>2.5</real>"
                       "<key>T</key><true/><key>F</key><false/>"
                       "<key>Date</key><date>2010-01-02T03:04:05Z</date>"
                       "<key>Data</key><data>SGVsbG8=</data>"
                       "<key>List</key><array><string>nested</string></array>"
                       "<key>Map</key><dict><key>Inner</key><string>nested</string></dict>"));
}

TEST_F(ManifestReport, OneStringPropertyHasNoComma) {
    // Family sorts before Name, so the entry that is left out comes first and must not leave a
    // comma behind.
    EXPECT_EQ("{\n\t\"properties\":\n\t{\n\t\t\"Name\":\"Demo\"\n\t}\n}",
              reportOf("<key>Name</key><string>Demo</string>"
                       "<key>Family</key><array><integer>1</integer><string>x</string></array>"));
}

TEST_F(ManifestReport, PropertiesInByteOrderSeparatedByCommas) {
    // Upper case sorts before lower case, 'A' (0x41) before 'b' (0x62), although the file has them
    // the other way round.
    EXPECT_EQ("{\n\t\"properties\":\n\t{\n\t\t\"A\":\"1\",\n\t\t\"b\":\"2\"\n\t}\n}",
              reportOf("<key>b</key><string>2</string><key>A</key><string>1</string>"));
    // The integer B falls between two strings and E comes last, which would show a doubled or a
    // trailing comma. The empty string A still counts as a property.
    EXPECT_EQ(
        "{\n\t\"properties\":\n\t{\n\t\t\"A\":\"\",\n\t\t\"C\":\"3\",\n\t\t\"D\":\"4\"\n\t}\n}",
        reportOf("<key>D</key><string>4</string><key>B</key><integer>2</integer>"
                 "<key>A</key><string/><key>C</key><string>3</string>"
                 "<key>E</key><true/>"));
}

TEST_F(ManifestReport, KeysAndValuesAreEscaped) {
    // The left text is XML source and the right one the expected JSON. Entities are resolved by
    // the reader first, so "&quot;" arrives as a quote and leaves as \", while "&lt;" leaves as a
    // bare "<".
    const struct {
        const char* xml;
        const char* json;
    } cases[] = {
        {"say &quot;hi&quot;", "say \\\"hi\\\""},
        {"C:\\path\\", "C:\\\\path\\\\"},
        {"a\nb", "a\\nb"},
        {"a\tb", "a\\tb"},
        {"&#13;&#8;&#12;", "\\r\\b\\f"},
        {"&#1;&#31;&#27;x", "\\u0001\\u001f\\u001bx"},
        {"caf\xC3\xA9 \xE2\x82\xAC \x7F /", "caf\xC3\xA9 \xE2\x82\xAC \x7F /"},
        {"&lt;&amp;&gt;", "<&>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        // The same text serves as key and value, so both go through escaping.
        const std::string report =
            reportOf(std::string("<key>") + c.xml + "</key><string>" + c.xml + "</string>");
        EXPECT_EQ(std::string("{\n\t\"properties\":\n\t{\n\t\t\"") + c.json + "\":\"" + c.json +
                      "\"\n\t}\n}",
                  report);
    }
}

TEST_F(ManifestReport, EscapesAnywhereInLongValues) {
    // Long runs are scanned by whole words: put the character at every place.
    const struct {
        // The last two entries, a two-byte character and 0x7F, must pass unchanged; they catch a
        // scan that takes high bytes or 0x7F for controls.
        const char* xml;
        const char* json;
    } specials[] = {{"&quot;", "\\\""},   {"\\", "\\\\"}, {"&#1;", "\\u0001"},
                    {"&#31;", "\\u001f"}, {"\t", "\\t"},  {"\xC3\xA9", "\xC3\xA9"},
                    {"\x7F", "\x7F"}};
    for (const auto& special : specials) {
        // The 20 filler characters are split around the special one: at 0 it comes first, at 20
        // last, and at 7 it has 7 before and 13 after it.
        for (size_t at = 0; at <= 20; ++at) {
            SCOPED_TRACE(std::string(special.xml) + " at " + std::to_string(at));
            const std::string before(at, 'x'), after(20 - at, 'y');
            EXPECT_EQ(
                "{\n\t\"properties\":\n\t{\n\t\t\"K\":\"" + before + special.json + after +
                    "\"\n\t}\n}",
                reportOf("<key>K</key><string>" + before + special.xml + after + "</string>"));
        }
    }
}

// The streamed report is the built one in pieces, none of which ends inside
// a UTF-8 sequence, wherever the pieces' ends fall in a long value.
TEST_F(ManifestReport, StreamedPiecesEndBetweenSequences) {
    std::string euros;
    for (int i = 0; i < 300000; ++i)
        euros += "\xE2\x82\xAC";
    for (const char* prefix : {"", "x", "xy"}) {
        SCOPED_TRACE(std::string("prefix ") + prefix);
        const std::string path = write(std::string("<plist><dict><key>K</key><string>") + prefix +
                                       euros + "\xF0\x9F\x98\x80</string></dict></plist>");
        std::string streamed;
        size_t pieces = 0;
        StreamManifestReport(path, [&](const char* bytes, size_t size) {
            EXPECT_EQ(textutil::OpenUtf8Sequence(bytes, size), 0u);
            streamed.append(bytes, size);
            ++pieces;
        });
        EXPECT_GT(pieces, 1u);
        EXPECT_TRUE(streamed == BuildManifestReport(path)); // not printed: 900 KB
    }
}

TEST_F(ManifestReport, ZeroByteInBinaryStringIsEscaped) {
    // bplist00 { "K": "a\0b" }: objects dict, "K", "a\0b"; offset table; trailer.
    const unsigned char bytes[] = {
        'b',  'p',  'l',  'i', 's', 't', '0', '0', // header
        0xD1, 0x01, 0x02,                          // 8: dict of one entry
        0x51, 'K',                                 // 11: "K"
        0x53, 'a',  0x00, 'b',                     // 13: "a\0b"
        0x08, 0x0B, 0x0D,                          // 17: offset table
        0,    0,    0,    0,   0,   0,   1,   1,   // trailer: sizes
        0,    0,    0,    0,   0,   0,   0,   3,   // objects
        0,    0,    0,    0,   0,   0,   0,   0,   // top object
        0,    0,    0,    0,   0,   0,   0,   17,  // offset table offset
    };
    // The size is passed along because the bytes contain zeros, where a plain C string would end.
    const std::string path = write(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
    EXPECT_EQ("{\n\t\"properties\":\n\t{\n\t\t\"K\":\"a\\u0000b\"\n\t}\n}",
              BuildManifestReport(path));
}

// A file as real writers make it: plistlib stores equal strings once, so an
// array repeating one 100 KB string 200 times costs a reference per element.
// The report builds none of that array; the full read builds it and keeps
// its budget.
TEST_F(ManifestReport, SharedValuesInsideOtherValuesAreNotBuilt) {
    const std::string path = m_dir + "/Shared.plist";
    m_created.push_back(path);
    // The list stands for 200 * 100000 = 20,000,000 characters, while the file stores the long
    // string once and stays near 100 KB.
    const std::string command =
        "python3 -c \"import plistlib, sys; s = 'x' * 100000; "
        "open(sys.argv[1], 'wb').write(plistlib.dumps({'Name': 'Demo', 'Items': [s] * 200}, "
        "fmt=plistlib.FMT_BINARY))\" " +
        path;
    // A missing interpreter or module says nothing about the report, so the test is skipped and
    // not failed.
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "python3 with plistlib is needed to write the file";
    // The report has to succeed on the very file that the full read below refuses; this shows that
    // Items is passed over without being expanded.
    EXPECT_EQ("{\n\t\"properties\":\n\t{\n\t\t\"Name\":\"Demo\"\n\t}\n}",
              BuildManifestReport(path));
    PlistDict dict;
    try {
        // Must throw; reaching the next line means that the limit on expanded content did not
        // hold.
        Plist::loadFile(path, dict);
        ADD_FAILURE() << "the full read builds 20 MB of strings";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Plist: binary property list expands to too much string and data content",
                     e.what());
    }
}

TEST_F(ManifestReport, LoadingFailuresPropagate) {
    const std::string missing = m_dir + "/none.plist";
    try {
        BuildManifestReport(missing);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        // One side is a std::string, so the texts are compared and not the addresses.
        EXPECT_EQ("Can't open file: " + missing, e.what());
    }
    // An empty file is an error and does not count as a dictionary without entries.
    EXPECT_THROW(BuildManifestReport(write("")), std::runtime_error);
    // A key without a value after it is malformed, so no partial report comes back.
    EXPECT_THROW(BuildManifestReport(write("<plist><dict><key>A</key></dict></plist>")),
                 std::runtime_error);
    // A top level of another kind is no property that could be skipped.
    EXPECT_THROW(BuildManifestReport(write("<plist><array><string>x</string></array></plist>")),
                 boost::bad_any_cast);
}

} // namespace
