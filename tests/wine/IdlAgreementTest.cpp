// The committed type library source (compiled by widl for Windows) must say
// what the interface description says, which answers dispatch on Linux.
#include "IdlFromDescription.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Read in binary, so line ends reach the comparison as they are on disk. A file that cannot be
// opened gives an empty string, not an error; the caller has to test for that.
std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "line N: expected / actual" for the first line that differs.
std::string FirstDifference(const std::string& expected, const std::string& actual) {
    // Both streams are read once per round, so they stay in step, and lines count from 1. If one
    // text has three lines and the other two, round 3 reports the third line against "<end>".
    // getline drops the newline, so a final newline missing from one text gives "no difference";
    // the test therefore compares the whole strings and takes this for the message alone.
    std::istringstream a(expected), b(actual);
    std::string la, lb;
    for (int line = 1;; ++line) {
        bool ha = static_cast<bool>(std::getline(a, la));
        bool hb = static_cast<bool>(std::getline(b, lb));
        if (!ha && !hb)
            return "no difference";
        if (!ha || !hb || la != lb)
            return "line " + std::to_string(line) +
                   ":\n  from the description: " + (ha ? la : "<end>") +
                   "\n  in the .idl:           " + (hb ? lb : "<end>");
    }
}

TEST(WineIdl, AgreesWithInterfaceDescription) {
    const std::string committed = ReadFile(TRAVIN_IDL_PATH);
    ASSERT_FALSE(committed.empty()) << "cannot read " << TRAVIN_IDL_PATH;
    const std::string generated = travin::IdlFromDescription(travin::TravinUtilityTypeLibrary());
    if (generated != committed) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before FAIL leaves the test. Binary mode keeps the bytes equal to the
        // compared string.
        std::ofstream(TRAVIN_IDL_GENERATED_PATH, std::ios::binary) << generated;
        FAIL() << TRAVIN_IDL_PATH << " differs from the interface description, "
               << FirstDifference(generated, committed) << "\nThe text from the description is in "
               << TRAVIN_IDL_GENERATED_PATH;
    }
}

TEST(WineIdl, UuidIsUpperCaseWithoutBraces) {
    EXPECT_EQ("FEC3BB64-E101-4639-9C7F-954D25C8D0F2", travin::IdlUuid(LIBID_TravinUtilityLib));
    EXPECT_EQ("6C5A72F5-8E43-4583-890D-366F5447B10B", travin::IdlUuid(IID_ICrypto));
}

// A copy of the description that a test may change.
struct DescriptionCopy {
    // In the initializers "library" is the parameter, not the member. Members are set in the order
    // of their declaration, so interfaces is filled before methods reads interfaces[0]; the
    // library needs at least one interface. Methods are copied for the first interface alone, and
    // the strings and GUIDs are still shared with the original.
    explicit DescriptionCopy(const travin::TypeLibraryDescription& library)
        : library(library),
          interfaces(library.interfaces, library.interfaces + library.interfaceCount),
          methods(interfaces[0].methods, interfaces[0].methods + interfaces[0].methodCount),
          coclasses(library.coclasses, library.coclasses + library.coclassCount) {}

    // Until this runs, the copied structs still point at the original arrays. The pointers are set
    // here, after the change was applied, so the text is made from the vectors. The counts are not
    // touched: a change may replace elements but not add or remove them.
    std::string Idl() {
        interfaces[0].methods = methods.data();
        library.interfaces = interfaces.data();
        library.coclasses = coclasses.data();
        return travin::IdlFromDescription(library);
    }

    travin::TypeLibraryDescription library;
    std::vector<travin::InterfaceDescription> interfaces;
    std::vector<travin::MethodDescription> methods;
    std::vector<travin::CoclassDescription> coclasses;
};

// Written by IdlUuid as 01234567-89AB-CDEF-0102-030405060708.
const GUID kOtherGuid = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
const char* const kOtherParams[] = {"other", "names"};

// Every fact of the description reaches the text, so the agreement test
// notices a change to any of them.
TEST(WineIdl, EveryDescribedFactChangesTheText) {
    const travin::TypeLibraryDescription& library = travin::TravinUtilityTypeLibrary();
    // DescriptionCopy and the changes below index the first interface, method and coclass, so each
    // must exist before a copy is made.
    ASSERT_GE(library.interfaceCount, 1u);
    ASSERT_GE(library.interfaces[0].methodCount, 1u);
    ASSERT_GE(library.coclassCount, 1u);
    const std::string original = travin::IdlFromDescription(library);

    struct Change {
        const char* what;
        // The lambdas below capture nothing, which is what lets them convert to this plain
        // function pointer.
        void (*apply)(DescriptionCopy&);
    };
    const Change changes[] = {
        {"DISPID", [](DescriptionCopy& d) { d.methods[0].dispid += 10; }},
        {"method name", [](DescriptionCopy& d) { d.methods[0].name = "Other"; }},
        {"help string", [](DescriptionCopy& d) { d.methods[0].helpString = "method Other"; }},
        {"parameter names",
         [](DescriptionCopy& d) {
             // The names and the count change together, because the generator reads paramCount
             // entries from paramNames.
             d.methods[0].paramNames = kOtherParams;
             d.methods[0].paramCount = 2;
         }},
        {"result",
         [](DescriptionCopy& d) {
             // Turned round rather than set, so the text changes whether or not the first method
             // has a result.
             d.methods[0].retvalName = d.methods[0].retvalName ? nullptr : "result";
         }},
        {"interface IID",
         [](DescriptionCopy& d) {
             // Coclasses refer to their interface by IID, and the generator throws for an IID that
             // no interface has. They are moved to the new IID first, while interfaces[0].iid
             // still holds the old one to compare with.
             for (travin::CoclassDescription& c : d.coclasses) {
                 if (IsEqualGUID(*c.defaultInterface, *d.interfaces[0].iid))
                     c.defaultInterface = &kOtherGuid;
             }
             d.interfaces[0].iid = &kOtherGuid;
         }},
        {"interface help string",
         [](DescriptionCopy& d) { d.interfaces[0].helpString = "Other Interface"; }},
        {"dual", [](DescriptionCopy& d) { d.interfaces[0].dual = !d.interfaces[0].dual; }},
        {"oleautomation",
         [](DescriptionCopy& d) {
             d.interfaces[0].oleAutomation = !d.interfaces[0].oleAutomation;
         }},
        {"nonextensible",
         [](DescriptionCopy& d) {
             d.interfaces[0].nonExtensible = !d.interfaces[0].nonExtensible;
         }},
        {"CLSID", [](DescriptionCopy& d) { d.coclasses[0].clsid = &kOtherGuid; }},
        {"coclass help string",
         [](DescriptionCopy& d) { d.coclasses[0].helpString = "Other Class"; }},
        {"library LIBID", [](DescriptionCopy& d) { d.library.libid = &kOtherGuid; }},
        {"library version", [](DescriptionCopy& d) { d.library.minorVersion += 1; }},
        {"library language", [](DescriptionCopy& d) { d.library.lcid = 0; }},
        {"library help string", [](DescriptionCopy& d) { d.library.helpString = "Other"; }},
    };
    for (const Change& change : changes) {
        // A fresh copy for each change, so no change can hide behind an earlier one. EXPECT_NE
        // lets the loop go on, and "what" names the fact that did not reach the text.
        DescriptionCopy copy(library);
        change.apply(copy);
        EXPECT_NE(original, copy.Idl()) << change.what;
    }
}

} // namespace
