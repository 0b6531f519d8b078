/*
 * Pins down how XML plist text becomes typed values and which error texts bad documents raise.
 * Documents are built in memory and read through loadXml, or through loadError where a message is
 * expected. Tests of a single element use valueOf, which wraps it in a dictionary under "v", and
 * several check the held type before the contents. The error cases form a parameterized suite that
 * compares whole messages.
 */
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Plist.h"
#include "PlistTestSupport.h"

namespace {

// The single value under key "v" of a top-level dictionary.
PlistValue valueOf(const std::string& element) {
    PlistDict dict = loadXml(plistWithDict("<key>v</key>" + element));
    // Checked before the lookup, so an element that left no entry is reported as a wrong count.
    EXPECT_EQ(1u, dict.size());
    return dict["v"];
}

struct ErrorCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and hold only
    // letters, digits and underscores.
    const char* name;
    std::string xml;
    std::string message;
};

// Shows a failing case by its name in place of its document.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class XmlReaderError : public ::testing::TestWithParam<ErrorCase> {};

// When nothing is thrown, loadError records a failure of its own and returns an empty string, so
// this comparison fails too.
TEST_P(XmlReaderError, RaisesItsText) {
    EXPECT_EQ(GetParam().message, loadError(GetParam().xml));
}

// Messages must match to the last character. The first three end in a blank because the node has
// no element name to append: the plist element or its child is absent, or the child is plain text.
INSTANTIATE_TEST_SUITE_P(
    Plist, XmlReaderError,
    ::testing::Values(
        ErrorCase{"RootDictWithoutPlist", "<dict/>", "Plist: XML unknown node type "},
        ErrorCase{"EmptyPlistElement", "<plist version=\"1.0\"></plist>",
                  "Plist: XML unknown node type "},
        ErrorCase{"TextAsTopValue", "<plist>text</plist>", "Plist: XML unknown node type "},
        ErrorCase{"UnknownElement", plistWithDict("<key>A</key><foo>1</foo>"),
                  "Plist: XML unknown node type foo"},
        ErrorCase{"NamesAreCaseSensitive", plistWithDict("<key>A</key><String>1</String>"),
                  "Plist: XML unknown node type String"},
        ErrorCase{"UnknownElementInArray",
                  plistWithDict("<key>A</key><array><integer>1</integer><bar/></array>"),
                  "Plist: XML unknown node type bar"},
        ErrorCase{"KeyAsLastChild", plistWithDict("<key>A</key>"),
                  "Plist: XML dictionary value expected for key Abut not found"},
        ErrorCase{"KeyAfterKey", plistWithDict("<key>A</key><key>B</key><string>x</string>"),
                  "Plist: XML dictionary value expected for key Abut found another key node"},
        ErrorCase{"ValueWithoutKey", "<plist><dict><string>x</string></dict></plist>",
                  "Plist: XML dictionary key expected but not found"},
        ErrorCase{"TextInDict", "<plist><dict>x</dict></plist>",
                  "Plist: XML dictionary key expected but not found"},
        ErrorCase{"SecondValueWithoutKey",
                  plistWithDict("<key>A</key><string>1</string><string>2</string>"),
                  "Plist: XML dictionary key expected but not found"},
        ErrorCase{"MismatchedTags", "<plist><dict></plist>",
                  "Plist: XML parsed with error Start-end tags mismatch"},
        ErrorCase{"ShortTextIsXml", "abc",
                  "Plist: XML parsed with error No document element found"},
        ErrorCase{"SevenByteMagicIsXml", "bplist0",
                  "Plist: XML parsed with error No document element found"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// These documents are well-formed and their values are readable, but the top level is no
// dictionary. The exception is not a std::runtime_error, so loadError can't be used here.
TEST(PlistXml, TopLevelOfAnotherKindIsBadAnyCast) {
    for (const char* xml : {"<plist><array/></plist>", "<plist><string>x</string></plist>",
                            "<plist version=\"1.0\"><true/></plist>"}) {
        SCOPED_TRACE(xml);
        EXPECT_THROW(loadXml(xml), boost::bad_any_cast);
    }
}

// The declaration, the document type, the comment and the extra attribute must all be passed over
// on the way to the dictionary.
TEST(PlistXml, EmptyDictWithAttributesAndProlog) {
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<!DOCTYPE plist PUBLIC \"-//X//DTD PLIST 1.0//EN\" \"x.dtd\">\n"
                            "<!-- comment -->\n"
                            "<plist version=\"1.0\" extra=\"y\">\n  <dict/>\n</plist>\n";
    EXPECT_TRUE(loadXml(xml).empty());
}

// A comment between a key and its value must not break the pair or be taken for the value.
TEST(PlistXml, CommentsAndWhitespaceBetweenEntriesAreSkipped) {
    PlistDict dict = loadXml("<plist><!-- a --><dict>\n\t<!-- b --><key>A</key>\n <!-- c -->"
                             "<string>1</string>\n</dict></plist>");
    ASSERT_EQ(1u, dict.size());
    EXPECT_EQ("1", boost::any_cast<std::string>(dict["A"]));
}

struct StringCase {
    const char* element;
    std::string expected;
};

TEST(PlistXml, StringText) {
    // Text of blanks alone becomes empty, while blanks around other text are kept. Entities are
    // decoded, except inside CDATA, and a CR LF pair becomes LF. With child elements mixed in,
    // only text that comes first counts: "first" is kept and "third" is not, and a leading <b>
    // leaves the string empty.
    const StringCase cases[] = {
        {"<string/>", ""},
        {"<string></string>", ""},
        {"<string>  \n\t </string>", ""},
        {"<string>a &amp; b</string>", "a & b"},
        {"<string>&lt;&gt;&quot;&apos;&#x41;&#66;</string>", "<>\"'AB"},
        {"<string><![CDATA[<b>x</b> &amp; y]]></string>", "<b>x</b> &amp; y"},
        {"<string>  keep  spaces </string>", "  keep  spaces "},
        {"<string>line1\r\nline2</string>", "line1\nline2"},
        {"<string>caf\xC3\xA9 \xE2\x82\xAC</string>", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"<string>first<b>second</b>third</string>", "first"},
        {"<string><b>second</b>third</string>", ""},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.element);
        PlistValue value = valueOf(c.element);
        // Stops the test on a wrong type, as the any_cast below would throw.
        ASSERT_EQ(typeid(std::string), value.type());
        EXPECT_EQ(c.expected, boost::any_cast<std::string>(value));
    }
}

// Values are held as int64_t but limited to the range of int. Leading blanks and a sign are
// accepted and reading stops at the first other character, so "-12abc" gives -12 and "0x10" gives
// 0. 4294967296 is 2^32, whose low 32 bits are zero, so expecting INT_MAX tells limiting apart
// from cutting off high bits.
TEST(PlistXml, IntegerFollowsAtoiWithin32Bits) {
    const struct {
        const char* text;
        int64_t expected;
    } cases[] = {
        {"42", 42},
        {"  -7", -7},
        {"+5", 5},
        {"-12abc", -12},
        {"0x10", 0},
        {"", 0},
        {"abc", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"4294967296", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-4294967296", INT_MIN},
        {"-99999999999999999999999", INT_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PlistValue value = valueOf(std::string("<integer>") + c.text + "</integer>");
        ASSERT_EQ(typeid(int64_t), value.type());
        EXPECT_EQ(c.expected, boost::any_cast<int64_t>(value));
    }
}

// As with integers, leading blanks are skipped, trailing text is ignored, and text without a
// number gives 0. The expected values are exact in binary, so comparing with EXPECT_EQ needs no
// tolerance.
TEST(PlistXml, RealFollowsAtof) {
    const struct {
        const char* text;
        double expected;
    } cases[] = {{"1.5", 1.5}, {"-2e3", -2000.0}, {" 0.25xyz", 0.25}, {"abc", 0.0}, {"", 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PlistValue value = valueOf(std::string("<real>") + c.text + "</real>");
        ASSERT_EQ(typeid(double), value.type());
        EXPECT_EQ(c.expected, boost::any_cast<double>(value));
    }
}

// The element's name alone decides the value; "no" inside <true> changes nothing.
TEST(PlistXml, BooleansIgnoreContent) {
    EXPECT_TRUE(boost::any_cast<bool>(valueOf("<true/>")));
    EXPECT_TRUE(boost::any_cast<bool>(valueOf("<true>no</true>")));
    EXPECT_FALSE(boost::any_cast<bool>(valueOf("<false/>")));
    EXPECT_FALSE(boost::any_cast<bool>(valueOf("<false>yes</false>")));
}

TEST(PlistXml, DataIsBase64Decoded) {
    const PlistData hello{'H', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(hello, boost::any_cast<PlistData>(valueOf("<data>SGVsbG8=</data>")));
    // Blanks and line breaks are skipped wherever they stand, even between the last letter and the
    // padding.
    EXPECT_EQ(hello, boost::any_cast<PlistData>(valueOf("<data>\n\tSG Vs\r\n bG8\n=\n</data>")));
    // Without its padding the last group, "bG8", has three characters and adds no bytes, so only
    // "SGVs" is decoded, to "Hel".
    EXPECT_EQ((PlistData{'H', 'e', 'l'}),
              boost::any_cast<PlistData>(valueOf("<data>SGVsbG8</data>")));
    EXPECT_TRUE(boost::any_cast<PlistData>(valueOf("<data/>")).empty());
}

TEST(PlistXml, DateIsSecondsSinceEpoch) {
    PlistValue value = valueOf("<date>2010-01-02T03:04:05Z</date>");
    ASSERT_EQ(typeid(PlistDate), value.type());
    // Midnight UTC on 2010-01-02 is 1262390400, and 3 h 4 min 5 s add 11045.
    EXPECT_EQ(1262401445, boost::any_cast<PlistDate>(value).secondsSinceEpoch());
}

TEST(PlistXml, LaterKeyReplacesEarlier) {
    PlistDict dict = loadXml("<plist><dict><key>A</key><string>1</string>"
                             "<key>A</key><string>2</string></dict></plist>");
    ASSERT_EQ(1u, dict.size());
    EXPECT_EQ("2", boost::any_cast<std::string>(dict["A"]));

    // The later value also wins when its type differs and when another key stands in between.
    dict = loadXml(plistWithDict("<key>A</key><string>1</string><key>B</key><true/>"
                                 "<key>A</key><integer>3</integer>"));
    ASSERT_EQ(2u, dict.size());
    EXPECT_EQ(3, boost::any_cast<int64_t>(dict["A"]));
}

// The byte C3 is 195 unsigned and sorts after 'a', which is 97; compared as a signed char it would
// be -61 and come first. The empty key precedes all others, and "A" precedes the longer "AB".
TEST(PlistXml, KeysAreOrderedByUnsignedBytes) {
    PlistDict dict =
        loadXml(plistWithDict("<key>B</key><true/><key>a</key><true/><key>\xC3\xA9</key><true/>"
                              "<key>A</key><true/><key>AB</key><true/><key/><true/>"));
    std::vector<std::string> keys;
    for (const auto& entry : dict)
        keys.push_back(entry.first);
    EXPECT_EQ((std::vector<std::string>{"", "A", "AB", "B", "a", "\xC3\xA9"}), keys);
}

TEST(PlistXml, NestedContainers) {
    PlistDict dict = loadXml(plistWithDict("<key>list</key><array><integer>1</integer>"
                                           "<dict><key>x</key><string>y</string></dict>"
                                           "<array/><dict/></array>"
                                           "<key>empty</key><array></array>"));
    // Casting to a const reference avoids copying the container. The references here point into
    // dict, which must stay alive and unchanged while they are used.
    const PlistArray& list = boost::any_cast<const PlistArray&>(dict["list"]);
    ASSERT_EQ(4u, list.size());
    EXPECT_EQ(1, boost::any_cast<int64_t>(list[0]));
    const PlistDict& inner = boost::any_cast<const PlistDict&>(list[1]);
    ASSERT_EQ(1u, inner.size());
    EXPECT_EQ("y", boost::any_cast<std::string>(inner.at("x")));
    EXPECT_TRUE(boost::any_cast<const PlistArray&>(list[2]).empty());
    EXPECT_TRUE(boost::any_cast<const PlistDict&>(list[3]).empty());
    EXPECT_TRUE(boost::any_cast<const PlistArray&>(dict["empty"]).empty());
}

TEST(PlistXml, Utf16DocumentIsDetected) {
    const std::string text = "<plist><dict><key>K</key><string>V\xC3\xA9</string></dict></plist>";
    // UTF-16LE with a byte order mark; the text above is ASCII but for U+00E9.
    std::string utf16 = "\xFF\xFE";
    // UTF-16LE puts the low byte first, so 'K' becomes 4B 00. The UTF-8 pair C3 A9 becomes the
    // single unit E9 00, and the extra ++i steps over A9.
    for (size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, the byte would compare as -61 and never equal 0xC3 without the
        // cast.
        if (static_cast<unsigned char>(text[i]) == 0xC3) {
            utf16 += '\xE9';
            utf16 += '\0';
            ++i;
        } else {
            utf16 += text[i];
            utf16 += '\0';
        }
    }
    PlistDict dict = loadXml(utf16);
    // The value comes back as UTF-8, whatever the document's encoding was.
    EXPECT_EQ("V\xC3\xA9", boost::any_cast<std::string>(dict["K"]));
}

} // namespace
