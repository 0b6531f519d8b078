/*
 * Checks that a manifest's report comes out the same by four routes: put together plainly from the
 * dictionary that loadFile fills, built whole, streamed in pieces, and written in UTF-16.
 * expectAgreement writes one property list to disk, runs the four routes on that file and compares
 * the results; a thrown exception becomes text, so failures must agree too. The tests feed it
 * random XML texts, random binary dictionaries and one long text dense with escapes. The escaping
 * and the UTF-8 conversion used as the measure are written out here, a byte at a time.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"

#include "ManifestReport.h"
#include "Plist.h"

namespace {

// The report built the plain way: the whole dictionary from loadFile, each
// byte escaped on its own.
std::string escapedByDefinition(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char ch : text) {
        // Unsigned, because where char is signed a byte such as 0xC3 would be negative, fall below
        // 0x20 and be escaped as a control character.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0x0F];
            } else {
                out += ch;
            }
        }
    }
    return out;
}

std::string outcomeByDefinition(const std::string& path) {
    try {
        PlistDict dict;
        Plist::loadFile(path, dict);
        std::string text = "{\n\t\"properties\":\n\t{";
        for (const auto& entry : dict) {
            // The pointer form of any_cast gives null for a value of another kind instead of
            // throwing, so numbers, arrays and the like are passed over.
            if (const std::string* value = boost::any_cast<std::string>(&entry.second))
                text += "\n\t\t\"" + escapedByDefinition(entry.first) + "\":\"" +
                        escapedByDefinition(*value) + "\",";
        }
        // Each property brings its own comma, so the last one has to go. With no string property
        // the text ends in the opening brace and nothing is cut.
        if (text.back() == ',')
            text.pop_back();
        return text + "\n\t}\n}";
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

std::string outcomeOfReport(const std::string& path) {
    try {
        return BuildManifestReport(path);
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

// The report as it is streamed, its pieces joined.
std::string outcomeOfStream(const std::string& path) {
    std::string report;
    try {
        StreamManifestReport(
            path, [&report](const char* bytes, size_t size) { report.append(bytes, size); });
        return report;
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

// UTF-8 to UTF-16 with one U+FFFD for each maximal ill-formed subpart, as
// a platform's conversion does.
std::u16string widened(const char* text, size_t size) {
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* const end = p + size;
    while (p != end) {
        const unsigned char c = *p;
        size_t need = 0;
        char32_t cp = 0;
        // These bounds hold for the first continuation byte alone; later ones range from 0x80 to
        // 0xBF. Narrowed, they shut out overlong forms (after E0 and F0), surrogates (after ED)
        // and values above U+10FFFF (after F4).
        unsigned char low = 0x80, high = 0xBF;
        if (c < 0x80) {
            out += static_cast<char16_t>(c);
            ++p;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            cp = c & 0x0F;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            cp = c & 0x07;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            out += u'\uFFFD';
            ++p;
            continue;
        }
        ++p;
        size_t got = 0;
        for (; got < need && p != end; ++got, ++p) {
            const unsigned char next = *p;
            // The byte that breaks a sequence is not consumed; the outer loop looks at it afresh.
            // E2 82 41 gives one U+FFFD for E2 82 and then the letter A.
            if (next < (got == 0 ? low : 0x80) || next > (got == 0 ? high : 0xBF))
                break;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (got < need) {
            out += u'\uFFFD';
        } else if (cp >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D and its lower
            // ten, 0x200, give DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// Writes the units without a terminator and returns their number. Room for size units is enough,
// since no sequence yields more units than it has bytes: four bytes make two.
size_t widenRun(const char* bytes, size_t size, char16_t* out) {
    const std::u16string units = widened(bytes, size);
    std::copy(units.begin(), units.end(), out);
    return units.size();
}

// The report as it is written in UTF-16, straight into its room.
std::u16string outcomeOfWideReport(const std::string& path) {
    try {
        std::u16string room;
        const size_t units = WriteWideManifestReport<char16_t>(
            path,
            [&room](size_t size) {
                // The pointer leads into room, so room must not change size until the writing is
                // over. The filler makes a unit that was counted but not written show up as a #.
                room.assign(size, u'#');
                return &room[0];
            },
            &widenRun);
        // Checked before the resize, which would answer too large a count by adding zeros and so
        // hide it.
        if (units == kWideReportFailed || units > room.size())
            return u"failed";
        room.resize(units);
        return room;
    } catch (const std::exception& e) {
        const std::string what = std::string("error: ") + e.what();
        return std::u16string(what.begin(), what.end());
    }
}

class Random {
public:
    explicit Random(uint32_t seed) : m_state(seed) {}
    uint32_t below(uint32_t n) {
        // Unsigned arithmetic wraps at 32 bits, the generator's modulus. The low eight bits are
        // dropped because in such a generator they repeat after short periods. n must not be 0.
        m_state = m_state * 1664525u + 1013904223u;
        return (m_state >> 8) % n;
    }

private:
    uint32_t m_state;
};

// An ASCII-string dictionary in the binary form: objects of up to 255 bytes,
// two-byte offsets, one-byte references.
std::string binaryDict(const std::vector<std::pair<std::string, std::string>>& entries) {
    const size_t count = entries.size();
    std::string bytes = "bplist00";
    std::vector<size_t> offsets;
    offsets.push_back(bytes.size());
    bytes += static_cast<char>(0xD0 | count);
    // Object 0 is the dictionary, then come the keys, then the values: with two entries the keys
    // are objects 1 and 2, the values 3 and 4.
    for (size_t i = 0; i < 2 * count; ++i)
        bytes += static_cast<char>(1 + i);
    auto addString = [&](const std::string& text) {
        offsets.push_back(bytes.size());
        // A length below 15 fits beside the type; otherwise a one-byte integer holding it follows.
        // A text of 70 bytes starts 5F 10 46.
        if (text.size() < 15) {
            bytes += static_cast<char>(0x50 | text.size());
        } else {
            bytes += static_cast<char>(0x5F);
            bytes += static_cast<char>(0x10);
            bytes += static_cast<char>(text.size());
        }
        bytes += text;
    };
    for (const auto& entry : entries)
        addString(entry.first);
    for (const auto& entry : entries)
        addString(entry.second);
    // Two-byte offsets are ample: five entries with the longest texts, 40 and 70 bytes, put the
    // table at 599.
    const size_t table = bytes.size();
    for (size_t offset : offsets) {
        bytes += static_cast<char>(offset >> 8);
        bytes += static_cast<char>(offset & 0xFF);
    }
    std::string trailer(32, '\0');
    trailer[6] = 2;
    trailer[7] = 1;
    trailer[15] = static_cast<char>(offsets.size());
    trailer[30] = static_cast<char>(table >> 8);
    trailer[31] = static_cast<char>(table & 0xFF);
    return bytes + trailer;
}

class ManifestReportAgreement : public ::testing::Test {
protected:
    void SetUp() override { m_path = m_dir + "/Info.plist"; }

    void expectAgreement(const std::string& content) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read.
        std::ofstream(m_path, std::ios::binary | std::ios::trunc) << content;
        const std::string report = outcomeOfReport(m_path);
        EXPECT_EQ(outcomeByDefinition(m_path), report) << content;
        EXPECT_EQ(outcomeOfStream(m_path), report) << content;
        // In UTF-16, as the whole report converts.
        const std::u16string wide = report.rfind("error: ", 0) == 0
                                        ? std::u16string(report.begin(), report.end())
                                        : widened(report.data(), report.size());
        EXPECT_TRUE(outcomeOfWideReport(m_path) == wide) << content;
    }

    TempFolder m_folder;
    std::string m_dir = m_folder.path();
    std::string m_path;
};

// Texts of every length up to a few blocks, mostly plain runs with the
// characters to escape sparse, so that they fall at every place of a block,
// of its end and of a text's last bytes.
TEST_F(ManifestReportAgreement, XmlTexts) {
    Random random(11);
    const char* const plain[] = {"x", "y", "\xC3\xA9", "\xE2\x82\xAC", "\x7F", " ", "/", "&lt;"};
    const char* const special[] = {"&quot;", "\"",    "\\",   "\t",    "\n",   "&#13;",
                                   "&#8;",   "&#12;", "&#1;", "&#31;", "&#27;"};
    auto text = [&](uint32_t longest) {
        std::string out;
        const uint32_t length = random.below(longest + 1);
        // With a density of 1 each piece is a special one; with 40 about one piece in forty is.
        const uint32_t density = 1 + random.below(40);
        for (uint32_t i = 0; i < length; ++i)
            out += random.below(density) == 0 ? special[random.below(11)] : plain[random.below(8)];
        return out;
    };
    for (int round = 0; round < 400; ++round) {
        std::string body;
        const uint32_t count = random.below(6);
        for (uint32_t i = 0; i < count; ++i) {
            body += "<key>" + text(40) + "</key>";
            body +=
                random.below(6) == 0 ? "<integer>1</integer>" : "<string>" + text(70) + "</string>";
        }
        expectAgreement(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
            "</dict></plist>");
        if (HasFailure())
            return;
    }
}

// The binary form brings any byte, the zero byte included.
TEST_F(ManifestReportAgreement, BinaryTexts) {
    Random random(12);
    auto text = [&](uint32_t longest) {
        std::string out;
        const uint32_t length = random.below(longest + 1);
        const uint32_t density = 1 + random.below(40);
        for (uint32_t i = 0; i < length; ++i)
            out += static_cast<char>(random.below(density) == 0 ? random.below(256)
                                                                : 'a' + random.below(26));
        return out;
    };
    for (int round = 0; round < 400; ++round) {
        std::vector<std::pair<std::string, std::string>> entries;
        const uint32_t count = random.below(6);
        for (uint32_t i = 0; i < count; ++i)
            entries.emplace_back(text(40), text(70));
        expectAgreement(binaryDict(entries));
        if (HasFailure())
            return;
    }
}

// Long texts with many characters to escape make the report grow past the
// size it started with.
TEST_F(ManifestReportAgreement, TextsMadeMostlyOfEscapes) {
    // Of the 5000 characters 1667 become six bytes, 1667 two and 1666 stay one: 15002 bytes in the
    // report for 10001 in the file.
    std::string dense;
    for (int i = 0; i < 5000; ++i)
        dense += i % 3 == 0 ? "&#1;" : i % 3 == 1 ? "\"" : "a";
    expectAgreement("<plist><dict><key>" + dense + "</key><string>" + dense +
                    "</string><key>z</key><string>&#2;</string></dict></plist>");
}

} // namespace
