// The store's files: kept lines, formats, freshness of cached reads, trust in
// files and the machine and user stores.
#include <winreg.h>

#include "RegistryTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

namespace {

using namespace registry_test;

class RegistryStore : public ::testing::Test {
protected:
    RegistryStore()
        : m_store(m_folder.path() + "/registry.reg"),
          m_env("TRAVINUTILITY_REGISTRY", m_store.c_str()) {}
    // The order of these members matters: they are initialised as declared, m_store is built from
    // m_folder.path() and m_env takes m_store.c_str(). Destruction runs the other way, so the
    // environment setting goes before the folder.
    TempFolder m_folder;
    std::string m_store;
    ScopedEnv m_env;
};

// Puts odd lines between two good values, makes three changes through the registry calls, then
// looks for each odd line in the rewritten text between its own key's header and the next one.
TEST_F(RegistryStore, UnreadableLinesAreKeptWithTheirKeyThroughRewrites) {
    // None of these gives a value: two kinds of comment, a comment ending in the backslash that
    // would continue a hex line, a type that is not known, an open quote, digits that are not hex,
    // and a name without data. The "wrapped" entry spans two lines of the file and has to stay in
    // one piece.
    const char* kOdd[] = {
        "; a comment about First",
        "# another comment",
        "; kept in C:\\Program Files\\",
        "\"unknown\"=qword:0000000000000001",
        "\"cut\"=\"a value cut inside its quote",
        "\"badhex\"=hex:zz,01",
        "\"wrapped\"=hex(q):00,\\\r\n  01",
        "\"nodata\"",
    };
    std::string file = "REGEDIT4\r\n\r\n; the file's own comment\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\Software\\Odd]\r\n\"First\"=\"1\"\r\n";
    for (const char* line : kOdd) {
        file += std::string(line) + "\r\n";
    }
    // Two more things have to survive: a key under a root that does not exist, with its value, and
    // a key that holds nothing but a comment.
    file += "\"Last\"=\"2\"\r\n\r\n"
            "[HKEY_NOWHERE\\Key]\r\n\"lost\"=\"x\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n; other's comment\r\n";
    writeFile(m_store, file);

    // Each of the three changes rewrites the file: a value added to the odd key, a new key, and
    // the removal of "First". The comment about First must stay even though its value goes.
    ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\Odd", "Added", "3"), ERROR_SUCCESS);
    ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\New", "v", "4"), ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Odd", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(key, "First"), ERROR_SUCCESS);
    RegCloseKey(key);

    const std::string text = readFile(m_store);
    const size_t odd = text.find("[HKEY_LOCAL_MACHINE\\Software\\Odd]\r\n");
    // The odd key's section ends at the next line that starts with a bracket. No line of kOdd
    // starts with one, so the bound cannot fall inside the section.
    const size_t next = text.find("\r\n[", odd + 1);
    ASSERT_NE(odd, std::string::npos) << text;
    for (const char* line : kOdd) {
        // The line breaks on both sides make sure the whole line was kept, not just a part of it.
        // A line that is gone gives npos, which fails the test at < next.
        const size_t at = text.find(std::string("\r\n") + line + "\r\n");
        EXPECT_TRUE(at > odd && at < next) << line << "\n" << text;
    }
    // A new value goes behind those the file already had.
    EXPECT_LT(text.find("\"Last\"=\"2\""), text.find("\"Added\"=\"3\""));
    EXPECT_NE(text.find("; the file's own comment\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[HKEY_NOWHERE\\Key]\r\n\"lost\"=\"x\"\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n; other's comment\r\n"),
              std::string::npos)
        << text;
    // What could be read still reads; the kept lines are no values.
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Odd", "Last"), z("2"));
    // query answers with "<rc N>" in place of data when the call fails; 2 is ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Odd", "cut"), "<rc 2>");
    // A second rewrite changes nothing of them.
    ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\Odd", "Added", "5"), ERROR_SUCCESS);
    std::string again = readFile(m_store);
    const size_t added = again.find("\"Added\"=\"5\"");
    ASSERT_NE(added, std::string::npos);
    // "Added"="5" is 7 + 1 + 3 = 11 characters, as is the text put in its place. With that one
    // difference undone, the two files can be compared byte for byte.
    again.replace(added, 11, "\"Added\"=\"3\"");
    EXPECT_EQ(again, text);
}

// When a line cannot be written back unchanged, the write fails and the file keeps its bytes, so
// that nothing is lost by a rewrite. Reading the values that are intact goes on working.
TEST_F(RegistryStore, LineThatCannotBeKeptRefusesTheWrite) {
    struct Case {
        const char* what;
        std::string bytes;
        size_t line;
    };
    const std::string v5 = utf16leOf("Windows Registry Editor Version 5.00\r\n\r\n"
                                     "[HKEY_LOCAL_MACHINE\\Software\\K]\r\n");
    // The bytes 00 D8 are the code unit D800, a high surrogate; a space follows instead of a low
    // one, so the text has no valid UTF-8 form. The length 2 has to be given because the first
    // byte is zero. The second file stops right after a continuation backslash, with no line left
    // to continue on.
    const Case kCases[] = {
        {"an unpaired surrogate in a comment",
         "\xFF\xFE" + v5 + utf16le(u"\"a\"=\"1\"\r\n;") + std::string("\x00\xD8", 2) +
             utf16le(u" broken\r\n"),
         5},
        {"a continued line at the end of the file",
         "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\K]\r\n\"a\"=\"1\"\r\n\"b\"=hex:zz,\\", 5},
    };
    for (const Case& c : kCases) {
        writeFile(m_store, c.bytes);
        // A new capture for each case, so the count of one below covers this write alone. The
        // query comes after the count and cannot disturb it.
        CapturedDebugLines lines;
        EXPECT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\K", "New", "x"), ERROR_REGISTRY_CORRUPT)
            << c.what;
        EXPECT_EQ(readFile(m_store), c.bytes) << c.what;
        ASSERT_EQ(lines.lines().size(), 1u) << c.what;
        EXPECT_EQ(lines.lines()[0], "[TravinUtility] Registry store not written: " + m_store +
                                        " line " + std::to_string(c.line) +
                                        " cannot be kept as it is")
            << c.what;
        EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\K", "a"), z("1")) << c.what;
    }
}

// The form of the file follows its content: while all text is ASCII it stays REGEDIT4, and the
// first text beyond ASCII turns the whole file, earlier keys included, into UTF-16LE.
TEST_F(RegistryStore, NonAsciiTextMakesAVersion5File) {
    ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\Ascii", "v", "plain"), ERROR_SUCCESS);
    EXPECT_EQ(readFile(m_store).compare(0, 10, "REGEDIT4\r\n"), 0);
    const std::string text = "h\xC3\xA9llo \\ \"q\" \xE2\x82\xAC";
    ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\Caf\xC3\xA9", "N\xC3\xA4me", text),
              ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Ascii", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // z adds the terminating zero that string data carries. Here that makes 6 + 1 + 2 + 1 = 10
    // bytes, and expand.size() passes the zero along with the text.
    const std::string expand = z("%HOME%\\\xC3\xBC");
    ASSERT_EQ(RegSetValueExA(key, "Expand", 0, REG_EXPAND_SZ,
                             reinterpret_cast<const BYTE*>(expand.data()),
                             static_cast<DWORD>(expand.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
    const std::string bytes = readFile(m_store);
    // A version 5 file starts with the byte order mark FF FE, followed by its header in UTF-16LE.
    const std::string expected =
        "\xFF\xFE" + utf16leOf("Windows Registry Editor Version 5.00\r\n\r\n");
    EXPECT_EQ(bytes.compare(0, expected.size(), expected), 0);
    // Inside the quotes a backslash and a quote are each written with a backslash before them. The
    // value must follow directly on its key's header.
    EXPECT_NE(
        bytes.find(utf16leOf("[HKEY_LOCAL_MACHINE\\Software\\Caf\xC3\xA9]\r\n"
                             "\"N\xC3\xA4me\"=\"h\xC3\xA9llo \\\\ \\\"q\\\" \xE2\x82\xAC\"\r\n")),
        std::string::npos);
    // hex(2) holds UTF-16LE in a version 5 file: "%H..." is 25,00,48,00.
    EXPECT_NE(bytes.find(utf16leOf("\"Expand\"=hex(2):25,00,48,00")), std::string::npos);
    // The calls take and give UTF-8 whatever the file holds, so the bytes read are the ones that
    // were set.
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Caf\xC3\xA9", "N\xC3\xA4me"), z(text));
    DWORD type = 0;
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Ascii", "Expand", &type), expand);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
}

TEST_F(RegistryStore, ReadsBothFormsOfFile) {
    // A REGEDIT4 file of today, its text in UTF-8.
    writeFile(m_store, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Old]\r\n"
                       "\"v\"=\"gr\xC3\xBC\xC3\x9F\"\r\n\"e\"=hex(2):25,41,25,00\r\n");
    // Text in a REGEDIT4 file is passed on byte for byte, and its hex(2) has one byte per
    // character: 25,41,25,00 is already "%A%" with its zero.
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Old", "v"), z("gr\xC3\xBC\xC3\x9F"));
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Old", "e"), z("%A%"));
    // What reg export writes on Windows.
    const std::string exported =
        "\xFF\xFE" + utf16leOf("Windows Registry Editor Version 5.00\r\n\r\n"
                               "[HKEY_CURRENT_USER\\Software\\Wine\xC3\xA9]\r\n"
                               "\"Text\"=\"caf\xC3\xA9 \\\\ \\\"x\\\"\"\r\n"
                               "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
                               "\"Multi\"=hex(7):61,00,00,00,fc,00,00,00,00,00\r\n"
                               "\"Count\"=dword:0000002a\r\n"
                               "\"Bin\"=hex:01,02,\\\r\n  03\r\n\r\n");
    writeFile(m_store, exported);
    // In the version 5 file the same "%A%" takes two bytes per character, 25,00,41,00,25,00,00,00.
    // Reading must turn it into the single-byte form, so both files give equal data.
    EXPECT_EQ(query(HKEY_CURRENT_USER, "Software\\Wine\xC3\xA9", "Text"),
              z("caf\xC3\xA9 \\ \"x\""));
    EXPECT_EQ(query(HKEY_CURRENT_USER, "Software\\Wine\xC3\xA9", "Expand"), z("%A%"));
    // The units 0061 0000 00FC 0000 0000 become 1 + 1 + 2 + 1 + 1 = 6 bytes, since FC takes two
    // bytes in UTF-8. The length is given because the zeros would end a plain literal early.
    EXPECT_EQ(query(HKEY_CURRENT_USER, "Software\\Wine\xC3\xA9", "Multi"),
              std::string("a\0\xC3\xBC\0\0", 6));
    // The digits after dword: are hex, and the data is the number in little-endian order: 0000002a
    // gives 2a 00 00 00.
    EXPECT_EQ(query(HKEY_CURRENT_USER, "Software\\Wine\xC3\xA9", "Count"),
              std::string("\x2a\0\0\0", 4));
    // The backslash at the end of the line joins the next one, whose indentation does not count,
    // so the value has three bytes.
    EXPECT_EQ(query(HKEY_CURRENT_USER, "Software\\Wine\xC3\xA9", "Bin"), "\x01\x02\x03");
}

// A rewrite may keep the size and the modification time: the renamed file is
// still a new file, and reads see it.
TEST_F(RegistryStore, ReadsSeeTheLatestWriteAfterARewrite) {
    // The two texts have the same length, so the size of the file cannot show that it changed.
    const std::string a = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\F]\r\n\"v\"=\"aaaa\"\r\n";
    const std::string b = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\F]\r\n\"v\"=\"bbbb\"\r\n";
    writeFile(m_store, a);
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\F", "v"), z("aaaa"));
    // Reading twice gives a cached copy the chance to answer before the file is replaced.
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\F", "v"), z("aaaa"));
    struct stat before;
    ASSERT_EQ(::stat(m_store.c_str(), &before), 0);
    const std::string next = m_store + ".next";
    writeFile(next, b);
    // The new file gets the old one's times down to the nanosecond, before it is renamed into
    // place. What still differs is the file's identity, such as its inode, and the change time,
    // which utimensat cannot set to a chosen value.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, next.c_str(), times, 0), 0);
    ASSERT_EQ(::rename(next.c_str(), m_store.c_str()), 0);
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\F", "v"), z("bbbb"));
    // And a write through the calls is read at once.
    ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\F", "v", "cccc"), ERROR_SUCCESS);
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\F", "v"), z("cccc"));
}

// One thread counts a value up to 60 while four others read it. A reader must never see a number
// lower than one it saw before, nor lower than a write that had ended before its read began.
TEST_F(RegistryStore, ReadersInThreadsNeverGoBackInTime) {
    ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\Counter", "n", "0"), ERROR_SUCCESS);
    constexpr int kWrites = 60;
    // The highest number whose write has returned. It is stored after setString, so a reader that
    // loads it knows the file holds at least that number. Reaching kWrites also ends the readers.
    std::atomic<int> written{0};
    std::atomic<int> backwards{0}, unreadable{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            int last = 0;
            while (written.load() < kWrites) {
                // Must be loaded before the query. With floor 10, a read that overlaps the next
                // write may give 10 or 11, but 9 would be stale data. Loaded after the query,
                // floor could be newer than a correct answer.
                const int floor = written.load();
                const std::string v = query(HKEY_LOCAL_MACHINE, "Software\\Counter", "n");
                // The value is never empty here, so an empty answer or one of the form "<rc N>"
                // means that a read failed in the middle of a rewrite.
                if (v.empty() || v[0] == '<') {
                    ++unreadable;
                    continue;
                }
                // The data ends in a zero byte, where atoi stops.
                const int n = std::atoi(v.c_str());
                if (n < last || n < floor) {
                    ++backwards;
                }
                last = n;
            }
        });
    }
    for (int i = 1; i <= kWrites; ++i) {
        ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\Counter", "n", std::to_string(i)),
                  ERROR_SUCCESS);
        written = i;
    }
    for (auto& t : readers) {
        t.join();
    }
    // The counters are checked after the joins, when no reader can add to them any more.
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(unreadable.load(), 0);
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Counter", "n"), z(std::to_string(kWrites)));
}

// One key with 20000 values, to check that lookup by name, the order of the values and the count
// stay in step after a delete in the middle.
TEST_F(RegistryStore, ManyValuesInOneKey) {
    std::string file = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Big]\r\n";
    for (int i = 0; i < 20000; ++i) {
        // The sum is printed in decimal but read as hex digits. For v19999 the line says
        // dword:10019999, which is stored as the bytes 99 99 01 10; for v101 it is 10000101, or 01
        // 01 00 10.
        file += "\"v" + std::to_string(i) + "\"=dword:" + std::to_string(10000000 + i) + "\r\n";
    }
    // Names match in any case, so this sets v5 again, now as a string, and adds no value to the
    // key.
    file += "\"V5\"=\"again, case-insensitively\"\r\n";
    writeFile(m_store, file);
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Big", "v19999"),
              std::string("\x99\x99\x01\x10", 4));
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Big", "v5"), z("again, case-insensitively"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Big", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(key, "v100"), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // 20000 names less the deleted v100; "V5" did not count as a new one.
    EXPECT_EQ(values, 19999u);
    char name[32];
    DWORD size = sizeof name;
    // Indexes start at 0 and follow the order of the file. v100 had index 100, and once it is gone
    // v101 moves down into its place.
    ASSERT_EQ(RegEnumValueA(key, 100, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "v101");
    RegCloseKey(key);
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Big", "v101"),
              std::string("\x01\x01\x00\x10", 4));
    // Every value after the deleted one is still found, in any case.
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Big", "V19999"),
              std::string("\x99\x99\x01\x10", 4));
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Big", "v100"), "<rc 2>");
}

// A value that a file sets again and again keeps its first place and the
// case of its first name, with the last data, through reads and rewrites.
TEST_F(RegistryStore, ValuesSetAgainKeepTheirPlaceAndFirstName) {
    std::string file = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Again]\r\n"
                       "\"First\"=\"one\"\r\n\"Gone\"=dword:00000001\r\n@=\"default\"\r\n";
    // The length of the data changes from line to line, between 0 and 6 * 9 = 54 letters before
    // the number, so new data may be longer or shorter than what it replaces.
    for (int i = 0; i < 100; ++i) {
        const std::string data(static_cast<size_t>(i % 7) * 9, 'x');
        file +=
            (i % 2 == 0 ? "\"FIRST\"=\"" : "\"first\"=\"") + data + std::to_string(i) + "\"\r\n";
    }
    // A minus sign deletes the value. When "gone" is set afterwards it counts as new: it goes to
    // the end, behind "Last", and takes the case used this time.
    file += "\"Gone\"=-\r\n\"Last\"=hex:01,02\r\n\"gone\"=dword:00000002\r\n";
    writeFile(m_store, file);
    // The data of the last round, i = 99: 99 % 7 is 1, so nine letters and then "99".
    const std::string last = std::string(99 % 7 * 9, 'x') + "99";
    // The rewritten file also has a header for the parent key Software, which the file as first
    // written did not name.
    const char* const expected = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software]\r\n\r\n"
                                 "[HKEY_LOCAL_MACHINE\\Software\\Again]\r\n";
    // The first pass checks what was read from the file and ends with a write; the second runs the
    // same checks on the file which that write made.
    for (const bool rewritten : {false, true}) {
        SCOPED_TRACE(rewritten ? "after a rewrite" : "as read");
        EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Again", "first"), z(last));
        // The empty name stands for the default value, written as @ in the file.
        EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Again", ""), z("default"));
        EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Again", "GONE"), std::string("\2\0\0\0", 4));
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Again", 0, KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        std::vector<std::string> names;
        // The number of values is not asked for: the loop ends at the first index that gives an
        // error.
        for (DWORD i = 0;; ++i) {
            char name[32];
            DWORD size = sizeof name;
            if (RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            names.emplace_back(name, size);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"First", "", "Last", "gone"}));
        if (!rewritten) {
            // The length 4 includes the zero behind "new". The value changes from binary to string
            // but must keep its place before "gone".
            ASSERT_EQ(
                RegSetValueExA(key, "Last", 0, REG_SZ, reinterpret_cast<const BYTE*>("new"), 4),
                ERROR_SUCCESS);
            // The hundred lines for "first" have become one, under the name "First" that the file
            // used at the start.
            EXPECT_EQ(readFile(m_store), std::string(expected) + "\"First\"=\"" + last +
                                             "\"\r\n@=\"default\"\r\n\"Last\"=\"new\"\r\n"
                                             "\"gone\"=dword:00000002\r\n\r\n");
        }
        RegCloseKey(key);
    }
}

// Random values of every kind come back byte for byte from both forms of
// file: valid UTF-8 text makes a version 5 file, one invalid byte a REGEDIT4 one.
TEST_F(RegistryStore, RandomValuesRoundTripThroughBothForms) {
    // The seed is fixed, so each run tests the same values and a failure can be repeated.
    std::mt19937 random(20261224);
    // Characters with a meaning in the file format, control characters, and UTF-8 sequences of
    // two, three and four bytes. The order matters: names are made from the first ten only, which
    // are all ASCII. "0" stands outside them, so "v1" can never grow into "v10" and the names stay
    // distinct.
    const std::vector<std::string> pieces = {"a",
                                             "Z",
                                             " ",
                                             "\\",
                                             "\"",
                                             "=",
                                             "[",
                                             "]",
                                             ";",
                                             "\t",
                                             "\x01",
                                             "\xC3\xA9",
                                             "\xE2\x82\xAC",
                                             "\xF0\x9F\x98\x80",
                                             "@",
                                             "\x7F",
                                             "0"};
    // The data is random for these types too, so a REG_DWORD need not have four bytes; it still
    // has to come back as it was set.
    const DWORD types[] = {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY, REG_DWORD, REG_NONE};
    // Both rounds use the same store. The second adds its key to the version 5 file of the first,
    // and its one invalid byte has to turn that whole file into REGEDIT4.
    for (const bool invalidUtf8 : {false, true}) {
        std::vector<std::pair<std::string, std::pair<DWORD, std::string>>> written;
        HKEY key = nullptr;
        const std::string path = invalidUtf8 ? "Software\\Random\\Raw" : "Software\\Random\\Text";
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        for (int i = 0; i < 60; ++i) {
            std::string name = "v" + std::to_string(i);
            std::string data;
            // From 0 to 23 pieces, so empty data occurs as well. The first three rounds of the
            // loop also lengthen the name.
            const size_t length = random() % 24;
            for (size_t k = 0; k < length; ++k) {
                data += pieces[random() % pieces.size()];
                name += k < 3 ? pieces[random() % 10] : "";
            }
            if (invalidUtf8 && i == 30) {
                // The byte FF never occurs in valid UTF-8. The type is fixed to REG_SZ below so
                // that it is sure to sit in text, not in binary data.
                data += "\xFF";
            }
            const DWORD type = invalidUtf8 && i == 30 ? REG_SZ : types[random() % 6];
            // Multi-strings get a zero only when i is even. The others are stored without one, and
            // reading must not add it.
            if (type == REG_SZ || type == REG_EXPAND_SZ || (type == REG_MULTI_SZ && i % 2 == 0)) {
                data += std::string(1, '\0');
            }
            ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, type,
                                     reinterpret_cast<const BYTE*>(data.data()),
                                     static_cast<DWORD>(data.size())),
                      ERROR_SUCCESS);
            written.push_back({name, {type, data}});
        }
        RegCloseKey(key);
        const std::string bytes = readFile(m_store);
        // The byte order mark tells the two forms apart: it must be there exactly when all text
        // was valid.
        EXPECT_EQ(bytes.compare(0, 2, "\xFF\xFE") == 0, !invalidUtf8);
        for (const auto& entry : written) {
            DWORD type = 0;
            EXPECT_EQ(query(HKEY_CURRENT_USER, path.c_str(), entry.first.c_str(), &type),
                      entry.second.second)
                << entry.first;
            EXPECT_EQ(type, entry.second.first) << entry.first;
        }
    }
}

// ---------------------------------------------------------------- trust

TEST_F(RegistryStore, LooseOrForeignFilesAreRefused) {
    // This write makes the store and also its .lock file, both of which the cases below change.
    ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\T", "v", "1"), ERROR_SUCCESS);
    struct Case {
        const char* what;
        std::string path;
        mode_t mode;
        uid_t owner; // 0: leave
        // A bad store file stops reads and writes. A bad lock file stops only writes, as a read
        // does not depend on it.
        bool readRefused;
        const char* line;
    };
    // Giving a file to another user takes root, so the two ownership cases are added only then.
    const bool root = ::geteuid() == 0;
    std::vector<Case> cases = {
        {"store writable by others", m_store, 0646, 0, true,
         " is writable by group or others (chmod go-w)"},
        {"store writable by group", m_store, 0660, 0, true,
         " is writable by group or others (chmod go-w)"},
        {"lock writable by others", m_store + ".lock", 0666, 0, false,
         " is writable by group or others (chmod go-w)"},
    };
    if (root) {
        cases.push_back({"store of another user", m_store, 0600, 4242, true,
                         " is owned by user 4242, not by this user or root"});
        cases.push_back({"lock of another user", m_store + ".lock", 0600, 4242, false,
                         " is owned by user 4242, not by this user or root"});
    }
    for (const Case& c : cases) {
        ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0) << c.what;
        if (c.owner != 0) {
            ASSERT_EQ(::chown(c.path.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        }
        const std::string before = readFile(m_store);
        {
            CapturedDebugLines lines;
            const std::string got = query(HKEY_LOCAL_MACHINE, "Software\\T", "v");
            // 5 is ERROR_ACCESS_DENIED, the same code that the write returns below.
            EXPECT_EQ(got, c.readRefused ? "<rc 5>" : z("1")) << c.what;
            EXPECT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\T", "v", "2"), ERROR_ACCESS_DENIED)
                << c.what;
            EXPECT_EQ(readFile(m_store), before) << c.what;
            ASSERT_FALSE(lines.lines().empty()) << c.what;
            EXPECT_EQ(lines.lines().back(),
                      "[TravinUtility] Registry store refused: " + c.path + c.line)
                << c.what;
            // The call hands out the latest problem once and clears it, so the second call gives
            // an empty string.
            EXPECT_EQ(std::string(TravinRegistryStoreProblem()), lines.lines().back());
            EXPECT_EQ(std::string(TravinRegistryStoreProblem()), "");
        }
        // Undoes the case for the next one. The query after it also shows that a refusal does not
        // last: once owner and mode are right again, the file is read.
        if (c.owner != 0) {
            ASSERT_EQ(::chown(c.path.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
        }
        ASSERT_EQ(::chmod(c.path.c_str(), 0600), 0);
        EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\T", "v"), z("1")) << c.what;
    }
}

TEST_F(RegistryStore, NewUserFoldersAndFilesAreOwnerOnlyWhateverTheUmask) {
    // Takes away the single store set by the fixture, so each hive goes to a file of its own: the
    // user's below XDG_CONFIG_HOME, the machine's at the path named here.
    ScopedEnv noSingle("TRAVINUTILITY_REGISTRY", nullptr);
    const std::string machine = m_folder.path() + "/sys/lib/machine.reg";
    ScopedEnv machineEnv("TRAVINUTILITY_MACHINE_REGISTRY", machine.c_str());
    const std::string config = m_folder.path() + "/home/.config";
    ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    // With a umask of 0 no permission bits are masked out, so the modes found below are just those
    // the store asked for. The umask belongs to the whole process and is put back before the first
    // ASSERT, which could leave the test early.
    const mode_t old = ::umask(0);
    const LONG userRc = setString(HKEY_CURRENT_USER, "Software\\U", "v", "1");
    const LONG machineRc = setString(HKEY_LOCAL_MACHINE, "Software\\M", "v", "1");
    ::umask(old);
    ASSERT_EQ(userRc, ERROR_SUCCESS);
    ASSERT_EQ(machineRc, ERROR_SUCCESS);
    struct Case {
        std::string path;
        mode_t mode;
    };
    const Case kCases[] = {
        {config, 0700},
        {config + "/TravinUtility", 0700},
        {config + "/TravinUtility/registry.reg", 0600},
        {config + "/TravinUtility/registry.reg.lock", 0600},
        // The machine store is for every user to read, for its owner to write.
        {m_folder.path() + "/sys/lib", 0755},
        {machine, 0644},
        // Only the writer may take the lock.
        {machine + ".lock", 0600},
    };
    for (const Case& c : kCases) {
        struct stat st;
        ASSERT_EQ(::stat(c.path.c_str(), &st), 0) << c.path;
        // The mask 07777 takes in the set-id and sticky bits as well, so none of them may be set
        // either.
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path;
    }
}

// ---------------------------------------------------------------- two stores

class MachineAndUser : public ::testing::Test {
protected:
    // Sets up two separate stores: with the single store out of the way, HKEY_LOCAL_MACHINE goes
    // to machine.reg and HKEY_CURRENT_USER to the file that userStore() names. Neither folder
    // exists yet; the first write makes it.
    MachineAndUser()
        : m_machine(m_folder.path() + "/machine/machine.reg"),
          m_config(m_folder.path() + "/user/.config"), m_single("TRAVINUTILITY_REGISTRY", nullptr),
          m_machineEnv("TRAVINUTILITY_MACHINE_REGISTRY", m_machine.c_str()),
          m_xdg("XDG_CONFIG_HOME", m_config.c_str()) {}
    std::string userStore() const { return m_config + "/TravinUtility/registry.reg"; }

    // Declared in the order of use: the paths are built from the folder, and the environment
    // settings from the paths.
    TempFolder m_folder;
    std::string m_machine, m_config;
    ScopedEnv m_single, m_machineEnv, m_xdg;
};

TEST_F(MachineAndUser, EachHiveGoesToItsOwnStore) {
    // A null name sets the key's default value, which the file shows as @.
    ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\Classes\\Both", nullptr, "machine"),
              ERROR_SUCCESS);
    ASSERT_EQ(setString(HKEY_CURRENT_USER, "Software\\Classes\\Both", nullptr, "user"),
              ERROR_SUCCESS);
    // HKEY_CLASSES_ROOT is a merged view of Software\Classes in both hives. A key found in neither
    // is made in the machine's; one that the user's classes already have, like Both on the next
    // line, is changed there.
    ASSERT_EQ(setString(HKEY_CLASSES_ROOT, "Fresh", nullptr, "f"), ERROR_SUCCESS);
    ASSERT_EQ(setString(HKEY_CLASSES_ROOT, "Both", "Added", "a"), ERROR_SUCCESS);
    const std::string m = readFile(m_machine), u = readFile(userStore());
    EXPECT_NE(m.find("[HKEY_LOCAL_MACHINE\\Software\\Classes\\Both]\r\n@=\"machine\""),
              std::string::npos)
        << m;
    EXPECT_NE(m.find("[HKEY_LOCAL_MACHINE\\Software\\Classes\\Fresh]"), std::string::npos) << m;
    EXPECT_EQ(m.find("HKEY_CURRENT_USER"), std::string::npos) << m;
    EXPECT_NE(u.find("[HKEY_CURRENT_USER\\Software\\Classes\\Both]\r\n@=\"user\"\r\n"
                     "\"Added\"=\"a\""),
              std::string::npos)
        << u;
    EXPECT_EQ(u.find("HKEY_LOCAL_MACHINE"), std::string::npos) << u;
    // Where both hives have the key, the user's value hides the machine's. Deleting the user's key
    // below brings the machine's back into view.
    EXPECT_EQ(query(HKEY_CLASSES_ROOT, "Both", nullptr), z("user"));
    EXPECT_EQ(query(HKEY_CLASSES_ROOT, "Fresh", nullptr), z("f"));
    ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Classes\\Both"), ERROR_SUCCESS);
    EXPECT_EQ(query(HKEY_CLASSES_ROOT, "Both", nullptr), z("machine"));
}

// A refused user store stops the calls on HKEY_CURRENT_USER only: the machine's
// keys still read and change, and the merged classes show the machine's.
TEST_F(MachineAndUser, RefusedUserStoreLeavesTheMachineStoreUsable) {
    ASSERT_EQ(setString(HKEY_CURRENT_USER, "Software\\Classes\\Thing", nullptr, "user"),
              ERROR_SUCCESS);
    ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\Classes\\Thing", nullptr, "machine"),
              ERROR_SUCCESS);
    ASSERT_EQ(::chmod(userStore().c_str(), 0666), 0);
    CapturedDebugLines lines;
    EXPECT_EQ(query(HKEY_CURRENT_USER, "Software\\Classes\\Thing", nullptr), "<rc 5>");
    EXPECT_EQ(setString(HKEY_CURRENT_USER, "Software\\Other", "v", "x"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(query(HKEY_CLASSES_ROOT, "Thing", nullptr), z("machine"));
    EXPECT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\M", "v", "1"), ERROR_SUCCESS);
    // Thing is in both stores, so this would normally change the user's. As that one is refused,
    // the write goes to the machine's key, which the next line checks.
    EXPECT_EQ(setString(HKEY_CLASSES_ROOT, "Thing", "Added", "a"), ERROR_SUCCESS);
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Classes\\Thing", "Added"), z("a"));
    ASSERT_FALSE(lines.lines().empty());
    EXPECT_EQ(lines.lines()[0], "[TravinUtility] Registry store refused: " + userStore() +
                                    " is writable by group or others (chmod go-w)");
}

TEST_F(MachineAndUser, TwoUsersShareTheMachineStore) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second user";
    }
    constexpr uid_t kOther = 47123;
    // Lets the other user pass through the folder to reach the machine store.
    ASSERT_EQ(::chmod(m_folder.path().c_str(), 0755), 0);
    ASSERT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\Classes\\Shared.Thing\\CLSID", nullptr,
                        "{00000000-0000-0000-0000-000000000042}"),
              ERROR_SUCCESS);
    const std::string otherConfig = m_folder.path() + "/other";
    ASSERT_EQ(::mkdir(otherConfig.c_str(), 0700), 0);
    // The other user must own its config folder, or it could not make a store in it.
    ASSERT_EQ(::chown(otherConfig.c_str(), kOther, kOther), 0);

    // The other user sees the registration, cannot change it, and registers for itself.
    const int status = asOtherUser(kOther, [&otherConfig] {
        ::setenv("XDG_CONFIG_HOME", otherConfig.c_str(), 1);
        // Each step returns its own number, so a failing status tells which one went wrong.
        if (query(HKEY_CLASSES_ROOT, "Shared.Thing\\CLSID", nullptr) !=
            z("{00000000-0000-0000-0000-000000000042}")) {
            return 1;
        }
        // The machine store belongs to root and has mode 0644: others may read it but not change
        // it.
        if (setString(HKEY_LOCAL_MACHINE, "Software\\Classes\\Shared.Thing", "x", "y") !=
            ERROR_ACCESS_DENIED) {
            return 2;
        }
        // The key exists only in the machine's classes, so a write through the merged view goes
        // there and fails. It is not quietly moved to the user's store.
        if (setString(HKEY_CLASSES_ROOT, "Shared.Thing\\CLSID", nullptr, "mine") !=
            ERROR_ACCESS_DENIED) {
            return 3;
        }
        if (setString(HKEY_CURRENT_USER, "Software\\Classes\\Mine.Thing", nullptr, "m") !=
            ERROR_SUCCESS) {
            return 4;
        }
        return query(HKEY_CLASSES_ROOT, "Mine.Thing", nullptr) == z("m") ? 0 : 5;
    });
    EXPECT_EQ(status, 0);
    struct stat st;
    ASSERT_EQ(::stat((otherConfig + "/TravinUtility/registry.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOther);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Both write at once: the machine store by root, the user store by the other user.
    constexpr int kWrites = 40;
    // The child leaves through _exit, so it never returns into the test or runs the ones after it.
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::_exit(asOtherUser(kOther, [&otherConfig] {
            ::setenv("XDG_CONFIG_HOME", otherConfig.c_str(), 1);
            for (int i = 0; i < kWrites; ++i) {
                if (setString(HKEY_CURRENT_USER, "Software\\Mine",
                              ("u" + std::to_string(i)).c_str(), "x") != ERROR_SUCCESS) {
                    return 6;
                }
            }
            return 0;
        }));
    }
    for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(setString(HKEY_LOCAL_MACHINE, "Software\\Shared",
                            ("m" + std::to_string(i)).c_str(), "x"),
                  ERROR_SUCCESS);
    }
    int writerStatus = 0;
    // Waits for the child before the checks, so that its 40 writes are complete.
    ASSERT_EQ(::waitpid(writer, &writerStatus, 0), writer);
    EXPECT_TRUE(WIFEXITED(writerStatus) && WEXITSTATUS(writerStatus) == 0);
    EXPECT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Shared", "m39"), z("x"));
    EXPECT_EQ(asOtherUser(kOther,
                          [&otherConfig] {
                              ::setenv("XDG_CONFIG_HOME", otherConfig.c_str(), 1);
                              // Looks for every one of u0 to u39: since each write rewrites the
                              // file, a lost update would show as a missing value.
                              for (int i = 0; i < kWrites; ++i) {
                                  if (query(HKEY_CURRENT_USER, "Software\\Mine",
                                            ("u" + std::to_string(i)).c_str()) != z("x")) {
                                      return 7;
                                  }
                              }
                              return query(HKEY_LOCAL_MACHINE, "Software\\Shared", "m39") == z("x")
                                         ? 0
                                         : 8;
                          }),
              0);
}

} // namespace
