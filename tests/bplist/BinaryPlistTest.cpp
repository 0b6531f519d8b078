#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "BinaryPlist.h"
#include "Plist.h"
#include "PlistDump.h"
#include "BinaryReadAgreement.h"

namespace {

using bplist_test::dump;

// Takes ints so that values above 0x7F and character literals can stand in one braced list without
// a cast; each keeps its low 8 bits. Zero bytes are kept, which text built from a plain C string
// would lose.
std::string B(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes)
        out += static_cast<char>(b);
    return out;
}

// Fills from the last byte backwards, so a size below 8 drops the high bytes without notice:
// bigEndian(0x1234, 1) is the single byte 0x34. A size above 8 leaves leading zero bytes, and size
// 0 gives an empty string, which the cases with references 0 bytes wide rely on.
std::string bigEndian(uint64_t value, unsigned size) {
    std::string out(size, '\0');
    for (unsigned i = 0; i < size && i < 8; ++i)
        out[size - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// A binary property list of the given encoded objects; object 0 comes first.
std::string file(const std::vector<std::string>& objects, unsigned offsetSize = 1,
                 unsigned refSize = 1, uint64_t top = 0) {
    // The 8 header bytes count towards every position, so object 0 is at offset 8.
    std::string body = "bplist00";
    std::vector<uint64_t> offsets;
    for (const std::string& object : objects) {
        // The position has to be taken before the object is appended, while the body still ends
        // where the object will start.
        offsets.push_back(body.size());
        body += object;
    }
    const uint64_t tableOffset = body.size();
    // With the default 1-byte entries a position above 255 would be cut to its low byte, so a list
    // with objects further in must pass a larger offsetSize.
    for (uint64_t offset : offsets)
        body += bigEndian(offset, offsetSize);
    // The trailer is 32 bytes: 6 zeros, the two size bytes, then three 8-byte numbers. Counted
    // from the end, the offset size is at 26 and the table offset takes the last 8 bytes; tests
    // that patch a finished list depend on these distances.
    body += std::string(6, '\0');
    body += static_cast<char>(offsetSize);
    body += static_cast<char>(refSize);
    body += bigEndian(objects.size(), 8) + bigEndian(top, 8) + bigEndian(tableOffset, 8);
    return body;
}

// Encodes object indexes with the width given as refSize to file(); the two must match or the
// reader will split the bytes at other places. For example refs({1, 2}, 2) gives 00 01 00 02.
std::string refs(std::initializer_list<uint64_t> indexes, unsigned size = 1) {
    std::string out;
    for (uint64_t i : indexes)
        out += bigEndian(i, size);
    return out;
}

// Copies the bit pattern with memcpy and writes it high byte first, so the result does not depend
// on the byte order of the machine. In the marker 0x23 the low digit 3 stands for 2^3 = 8 bytes.
std::string real8(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return B({0x23}) + bigEndian(bits, 8);
}

// The value counts seconds from the start of 2001, not of 1970; the expected dates in the table
// are therefore 978307200 higher than the number given here.
std::string date(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return B({0x33}) + bigEndian(bits, 8);
}

PlistValue read(const std::string& bytes) {
    return Plist::readBinaryPlist(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Gives the message of a std::runtime_error, or "(no error)" when the call returns normally. An
// exception of another type passes through and fails the test that made the call.
std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

std::string readError(const std::string& bytes) {
    return errorOf([&] { read(bytes); });
}

// One list and the text its top-level value must dump to. The name becomes part of the test's
// name, so GoogleTest needs it to be unique in the table and free of blanks and punctuation.
struct ValueCase {
    const char* name;
    std::string bytes;
    const char* expected; // dump of the top-level value
};

class BinaryValue : public testing::TestWithParam<ValueCase> {};

// Checks two things for each case: the full read gives the expected dump, and the strings-only
// read reports the same top-level strings as the full read, also when the top object is no
// dictionary.
TEST_P(BinaryValue, ReadsAsExpected) {
    EXPECT_EQ(dump(read(GetParam().bytes)), GetParam().expected);
    EXPECT_EQ(bplist_test::topStringsOfStringsRead(GetParam().bytes),
              bplist_test::topStringsOfFullRead(GetParam().bytes));
}

// Where the expected numbers come from: a date of -86400.9 is cut to -86400 and gives 978307200 -
// 86400 = 978220800. The date 9.2233720368547e18 still fits in 64 bits, but adding 978307200 would
// pass the maximum, so it ends at 9223372036854775807. In a dictionary all key references come
// before the value references, so D2 1 1 2 3 sets "A" to object 2 and then to object 3, and the
// later one stays.
const ValueCase kValueCases[] = {
    {"False", file({B({0x08})}), "false\n"},
    {"True", file({B({0x09})}), "true\n"},
    {"Int1ByteIsUnsigned", file({B({0x10, 0xFF})}), "integer 255\n"},
    {"Int2BytesIsUnsigned", file({B({0x11, 0xFF, 0xFF})}), "integer 65535\n"},
    {"Int4Bytes", file({B({0x12, 0x80, 0, 0, 0})}), "integer 2147483648\n"},
    {"Int8BytesAllOnes", file({B({0x13}) + std::string(8, '\xFF')}), "integer -1\n"},
    {"Int16BytesLowHalf", file({B({0x14}) + std::string(8, '\x7F') + bigEndian(5, 8)}),
     "integer 5\n"},
    {"Real4", file({B({0x22, 0x3F, 0xC0, 0, 0})}), "real 1.5\n"},
    {"Real8", file({real8(2.25)}), "real 2.25\n"},
    {"Real2IsZero", file({B({0x21, 0x3C, 0x00})}), "real 0\n"},
    {"Real16IsZero", file({B({0x24}) + std::string(16, '\x40')}), "real 0\n"},
    {"DateZero", file({date(0.0)}), "date 978307200\n"},
    {"DateTruncatesTowardZero", file({date(-0.5)}), "date 978307200\n"},
    {"DateNegative", file({date(-86400.9)}), "date 978220800\n"},
    {"DateMarkerLowBitsIgnored", file({B({0x3A}) + date(60.0).substr(1)}), "date 978307260\n"},
    {"DateBeyondRangeSaturates", file({date(1e300)}), "date 9223372036854775807\n"},
    {"DateNearTopSaturates", file({date(9.2233720368547e18)}), "date 9223372036854775807\n"},
    {"DateBelowRangeSaturates", file({date(-1e300)}), "date -9223372036854775808\n"},
    {"DateNaNIsReferenceDate", file({date(std::nan(""))}), "date 978307200\n"},
    {"DataEmpty", file({B({0x40})}), "data 0 \n"},
    {"Data", file({B({0x43, 0x00, 0xFF, 0x7F})}), "data 3 00ff7f\n"},
    {"AsciiEmpty", file({B({0x50})}), "string \"\"\n"},
    {"AsciiKeepsBytes", file({B({0x54, 'c', 'a', 'f', 0xE9})}), "string \"caf\\xe9\"\n"},
    {"AsciiKeepsZeroByte", file({B({0x53, 'a', 0, 'b'})}), "string \"a\\x00b\"\n"},
    {"AsciiExtendedCount", file({B({0x5F, 0x10, 0x14}) + std::string(20, 'x')}),
     "string \"xxxxxxxxxxxxxxxxxxxx\"\n"},
    {"AsciiExtendedCount2Bytes", file({B({0x5F, 0x11, 0x00, 0x03}) + "abc"}), "string \"abc\"\n"},
    {"ExtendedCountMarkerHighBitsIgnored", file({B({0x5F, 0xE0, 0x02}) + "ab"}), "string \"ab\"\n"},
    {"Utf16Empty", file({B({0x60})}), "string \"\"\n"},
    {"Utf16CutAtZeroUnit", file({B({0x63, 0, 'H', 0, 0, 0, 'I'})}), "string \"H\"\n"},
    {"Utf16Bmp", file({B({0x62, 0x00, 0xE9, 0x20, 0xAC})}),
     "string \"\\xc3\\xa9\\xe2\\x82\\xac\"\n"},
    {"Utf16SurrogatePair", file({B({0x62, 0xD8, 0x3D, 0xDE, 0x00})}),
     "string \"\\xf0\\x9f\\x98\\x80\"\n"},
    {"Utf16HighSurrogateAlone", file({B({0x62, 0xD8, 0x3D, 0x00, 'A'})}),
     "string \"\\xef\\xbf\\xbdA\"\n"},
    {"Utf16HighSurrogateAtEnd", file({B({0x61, 0xDB, 0xFF})}), "string \"\\xef\\xbf\\xbd\"\n"},
    {"Utf16LowSurrogateAlone", file({B({0x62, 0xDC, 0x00, 0xD8, 0x00})}),
     "string \"\\xef\\xbf\\xbd\\xef\\xbf\\xbd\"\n"},
    {"ArrayInOrder", file({B({0xA2, 1, 2}), B({0x10, 7}), B({0x51, 'x'})}),
     "array 2\n  integer 7\n  string \"x\"\n"},
    {"ArraySharedScalar", file({B({0xA3, 1, 1, 1}), B({0x10, 7})}),
     "array 3\n  integer 7\n  integer 7\n  integer 7\n"},
    {"RefSizeZeroGivesEmptyContainers", file({B({0xA5})}, 1, 0), "array 0\n"},
    {"DictLaterKeyReplaces",
     file({B({0xD2, 1, 1, 2, 3}), B({0x51, 'A'}), B({0x10, 1}), B({0x10, 2})}),
     "dict 1\n  \"A\" = integer 2\n"},
    {"DictUtf16Key", file({B({0xD1, 1, 2}), B({0x61, 0x00, 'K'}), B({0x09})}),
     "dict 1\n  \"K\" = true\n"},
    {"DictKeysInByteOrder",
     file({B({0xD4, 1, 2, 3, 4, 5, 5, 5, 5}), B({0x51, 'B'}), B({0x51, 'a'}), B({0x51, 'A'}),
           B({0x52, 'A', 'B'}), B({0x08})}),
     "dict 4\n  \"A\" = false\n  \"AB\" = false\n  \"B\" = false\n  \"a\" = false\n"},
    {"TopObjectFieldIgnored", file({B({0x51, '0'}), B({0x51, '1'})}, 1, 1, 1), "string \"0\"\n"},
    {"WideOffsetsAndRefs", file({B({0xA1}) + refs({1}, 4), B({0x10, 9})}, 8, 4),
     "array 1\n  integer 9\n"},
};

// The lambda names each test after its case, so a failure shows a name such as
// Markers/BinaryValue.DateZero in place of an index.
INSTANTIATE_TEST_SUITE_P(Markers, BinaryValue, testing::ValuesIn(kValueCases),
                         [](const testing::TestParamInfo<ValueCase>& info) {
                             return std::string(info.param.name);
                         });

// One malformed list and the full text of the error it must raise.
struct ErrorCase {
    const char* name;
    std::string bytes;
    const char* message;
};

class BinaryError : public testing::TestWithParam<ErrorCase> {};

// Both reads must stop with the same message; the strings-only helper returns it behind "error: ".
TEST_P(BinaryError, RaisesItsText) {
    EXPECT_EQ(readError(GetParam().bytes), GetParam().message);
    EXPECT_EQ(bplist_test::topStringsOfStringsRead(GetParam().bytes),
              std::string("error: ") + GetParam().message);
}

const char kOutOfBounds[] = "Out of bounds getRange";
// The smallest list used here, 43 bytes: 8 of header, a 2-byte integer object, a 1-byte offset
// table at 10 and the trailer at 11. It has to be defined above kErrorCases, whose entries are
// built from it, because objects at namespace scope in one source file are initialised in the
// order of their definitions.
const std::string kValid = file({B({0x10, 1})});

// Overwrites the last 8 bytes, the table offset. For kValid an offset of 43 - 32 = 11 puts the
// table where the trailer begins and leaves it no bytes, while 43 - 31 = 12 already lies inside
// the trailer.
std::string withTrailerOffset(std::string bytes, uint64_t offset) {
    bytes.replace(bytes.size() - 8, 8, bigEndian(offset, 8));
    return bytes;
}

const ErrorCase kErrorCases[] = {
    {"ShorterThanTrailer", std::string("bplist00") + std::string(23, '\0'), kOutOfBounds},
    {"TableOffsetInsideTrailer", withTrailerOffset(kValid, kValid.size() - 31), kOutOfBounds},
    {"TableOffsetPastEnd", withTrailerOffset(kValid, 1u << 20), kOutOfBounds},
    {"TableOffsetNegativeAsSigned", withTrailerOffset(kValid, ~uint64_t(0)), kOutOfBounds},
    {"EmptyOffsetTable", withTrailerOffset(kValid, kValid.size() - 32), kOutOfBounds},
    {"TableLengthNotMultipleOfOffsetSize",
     file({B({0x10, 1}), B({0x10, 2}), B({0x10, 3})}, 2).erase(8 + 6 + 5, 1), kOutOfBounds},
    {"ObjectPositionPastObjects", file({B({0x10, 1})}).replace(8 + 2, 1, "\x7F"), kOutOfBounds},
    {"IntegerCutShort", file({B({0x12, 0, 0})}), kOutOfBounds},
    {"RealCutShort", file({B({0x23, 0, 0, 0})}), kOutOfBounds},
    {"DateCutShort", file({B({0x33, 0})}), kOutOfBounds},
    {"DataCutShort", file({B({0x45, 1, 2})}), kOutOfBounds},
    {"AsciiCutShort", file({B({0x55, 'a'})}), kOutOfBounds},
    {"Utf16CutShort", file({B({0x62, 0, 'a', 0})}), kOutOfBounds},
    {"ExtendedCountCutShort", file({B({0x5F, 0x12, 0})}), kOutOfBounds},
    {"ExtendedCountMissing", file({B({0x5F})}), kOutOfBounds},
    {"ArrayRefsCutShort", file({B({0xA3, 0})}), kOutOfBounds},
    {"DictRefsCutShort", file({B({0xD1, 1}), B({0x51, 'k'})}), kOutOfBounds},
    {"RefPastObjectTable", file({B({0xA1, 9})}), kOutOfBounds},
    {"NullMarker", file({B({0x00})}), "Plist: null byte encountered, unsure how to parse"},
    {"FillMarker", file({B({0x0F})}), "Plist: fill byte encountered, unsure how to parse"},
    {"UnknownSimpleMarker", file({B({0x05})}), "Plist: unknown header \x05"},
    {"UnknownSimpleMarkerC", file({B({0x0C})}), "Plist: unknown header \x0C"},
    {"UidMarker", file({B({0x80, 1})}), "This type is not supported"},
    {"Marker7", file({B({0x70})}), "This type is not supported"},
    {"SetMarker", file({B({0xC0})}), "This type is not supported"},
    {"MarkerF", file({B({0xF0})}), "This type is not supported"},
    {"DictIntegerKey", file({B({0xD1, 1, 1}), B({0x10, 1})}),
     "Error parsing dictionary.  Key can't be parsed as a string"},
    // Counts, positions and references are read whole; one the file cannot
    // hold is refused, never cut to 32 bits or wrapped around.
    {"AsciiCountBeyond32Bits",
     file({B({0x5F, 0x13}) + bigEndian((uint64_t(1) << 32) + 2, 8) + "ab"}), kOutOfBounds},
    {"DataCountBeyond32Bits", file({B({0x4F, 0x13}) + bigEndian((uint64_t(1) << 32) + 1, 8) + "a"}),
     kOutOfBounds},
    {"Utf16CountWrapsWhenDoubled",
     file({B({0x6F, 0x13}) + bigEndian(uint64_t(1) << 63, 8) + B({0, 'a'})}), kOutOfBounds},
    {"ArrayCountOf2To62",
     file({B({0xAF, 0x13}) + bigEndian(uint64_t(1) << 62, 8) + B({1}), B({0x09})}), kOutOfBounds},
    {"ArrayRefBytesWrapAround",
     file({B({0xAF, 0x13}) + bigEndian(uint64_t(1) << 62, 8) + refs({1}, 4), B({0x09})}, 1, 4),
     kOutOfBounds},
    {"DictCountWrapsWhenDoubled",
     file({B({0xDF, 0x13}) + bigEndian(uint64_t(1) << 63, 8) + B({1, 2}), B({0x51, 'k'}),
           B({0x09})}),
     kOutOfBounds},
    {"CountWiderThan64Bits", file({B({0x5F, 0x14}) + bigEndian(1, 8) + bigEndian(2, 8) + "ab"}),
     kOutOfBounds},
    {"OffsetBeyond32Bits", file({B({0x10, 42})}, 5).replace(8 + 2, 1, "\x01"), kOutOfBounds},
    {"ReferenceBeyond32Bits", file({B({0xA1}) + B({0x01, 0, 0, 0, 1}), B({0x10, 3})}, 1, 5),
     kOutOfBounds},
    {"DictErrorInElementBeforeBadKey",
     file({B({0xD2, 1, 2, 3, 4}), B({0x51, 'k'}), B({0x10, 1}), B({0x00}), B({0x08})}),
     "Plist: null byte encountered, unsure how to parse"},
};

INSTANTIATE_TEST_SUITE_P(Malformed, BinaryError, testing::ValuesIn(kErrorCases),
                         [](const testing::TestParamInfo<ErrorCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(BinaryPlist, OffsetSizeZeroRaises) {
    std::string bytes = kValid;
    // This byte of the trailer holds the offset size. The test requires a std::runtime_error but
    // leaves its wording open.
    bytes[bytes.size() - 26] = 0;
    EXPECT_NE(readError(bytes), "(no error)");
    EXPECT_THROW(read(bytes), std::runtime_error);
}

// An empty range is allowed right at the end, position 3 of 3, but not at 4. The pairs with
// INT64_MAX need a bounds check that does not add start and length, since 1 + INT64_MAX overflows
// a signed 64-bit number.
TEST(BinaryPlist, GetRangeBounds) {
    const std::vector<char> bytes = {'a', 'b', 'c'};
    EXPECT_EQ(Plist::getRange(bytes, 1, 2), (std::vector<char>{'b', 'c'}));
    EXPECT_EQ(Plist::getRange(bytes, 3, 0), std::vector<char>());
    for (const auto& range : std::vector<std::pair<int64_t, int64_t>>{
             {2, 2}, {4, 0}, {-1, 1}, {0, -1}, {INT64_MAX, INT64_MAX}, {1, INT64_MAX}})
        EXPECT_EQ(errorOf([&] { Plist::getRange(bytes, range.first, range.second); }), kOutOfBounds)
            << range.first << " " << range.second;
}

// Shows the order of the two checks: a range of length 1 in an empty vector is reported as out of
// bounds, and the message about the empty vector appears just when the range itself would be
// valid.
TEST(BinaryPlist, EmptyVectorRaisesEvenForAnEmptyRange) {
    const std::vector<char> empty;
    const char* message = "Plist::vecData trying to get pointer to empty std::vector";
    EXPECT_EQ(errorOf([&] { Plist::getRange(empty, 0, 0); }), message);
    EXPECT_EQ(errorOf([&] { Plist::vecData(empty); }), message);
    EXPECT_EQ(errorOf([&] { Plist::getRange(empty, 0, 1); }), kOutOfBounds);
    const Plist::BinaryPlistBytes none;
    EXPECT_EQ(errorOf([&] { Plist::getRange(none, 0, 0); }), message);
}

TEST(BinaryPlist, ReadRefsOfArrayAndDictionary) {
    const std::string bytes =
        file({B({0xD2, 1, 2, 3, 3}), B({0x51, 'a'}), B({0x51, 'b'}), B({0xA2, 1, 2})});
    Plist::BinaryPlistContext context;
    const Plist::BinaryPlistBytes all{bytes.data(), static_cast<int64_t>(bytes.size())};
    Plist::readTrailer(context, all);
    context.objectData = {bytes.data(), context.offsetTableOffset};
    Plist::readOffsetTable(context, {bytes.data() + context.offsetTableOffset,
                                     all.size - context.offsetTableOffset - 32});
    EXPECT_EQ(context.offsetTable, (std::vector<uint32_t>{8, 13, 15, 17}));
    EXPECT_EQ(Plist::readRefs(context, 0), (std::vector<uint64_t>{1, 2, 3, 3}));
    EXPECT_EQ(Plist::readRefs(context, 3), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(Plist::readCount(context, 8), (std::pair<uint64_t, int64_t>{2, 9}));
}

// Hostile input.

TEST(BinaryPlistHostile, CyclesRaise) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"array containing itself", file({B({0xA1, 0})})},
        {"two arrays referring to each other", file({B({0xA1, 1}), B({0xA1, 0})})},
        {"dict whose key is itself", file({B({0xD1, 0, 1}), B({0x08})})},
        {"dict whose value refers back", file({B({0xD1, 1, 2}), B({0x51, 'k'}), B({0xA1, 0})})},
    };
    for (const auto& c : cases) {
        const std::string message = readError(c.second);
        EXPECT_NE(message.find("contains itself"), std::string::npos) << c.first << ": " << message;
    }
}

TEST(BinaryPlistHostile, SharedContainerIsNoCycle) {
    // Object 1 appears twice side by side: a DAG, read as two copies.
    EXPECT_EQ(dump(read(file({B({0xA2, 1, 1}), B({0xA1, 2}), B({0x10, 4})}))),
              "array 2\n  array 1\n    integer 4\n  array 1\n    integer 4\n");
}

// n nested arrays, the innermost empty; 3-byte offsets and references.
std::string nestedArrays(uint32_t n) {
    std::vector<std::string> objects;
    // Object i refers to object i + 1, so n = 3 gives 0 -> 1 -> 2 with object 2 empty. Writing the
    // condition as i + 1 < n avoids n - 1, which would wrap around for n = 0; that input gives one
    // empty array.
    for (uint32_t i = 0; i + 1 < n; ++i)
        objects.push_back(B({0xA1}) + bigEndian(i + 1, 3));
    objects.push_back(B({0xA0}));
    // Three bytes are needed for the largest use: 200000 objects have indexes and positions that
    // do not fit in 16 bits.
    return file(objects, 3, 3);
}

// Runs call on a thread with a 1 MiB stack.
void onSmallStack(const std::function<void()>& call) {
    pthread_attr_t attr;
    // ASSERT_EQ leaves the function with a plain return, so this helper has to return void.
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
    pthread_t thread;
    // A lambda without captures converts to the function pointer pthread_create expects; the
    // callable travels through the void pointer instead.
    auto entry = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, entry, const_cast<std::function<void()>*>(&call)), 0);
    // The thread uses call through a pointer to the caller's object, so it must have ended before
    // this function returns. The join also makes what the thread wrote to captured variables
    // visible to the caller.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Lists of 512 and 513 arrays sit on either side of the limit. A list of 200000 must give the same
// error as 513, so the depth is cut off at the limit and does not grow with the input.
TEST(BinaryPlistHostile, NestingLimitOnOneMebibyteStack) {
    const std::string deepest = nestedArrays(Plist::kMaxBinaryNesting);
    const std::string tooDeep = nestedArrays(Plist::kMaxBinaryNesting + 1);
    const std::string huge = nestedArrays(200000);
    int levels = 0;
    std::string tooDeepError, hugeError;
    onSmallStack([&] {
        // The nested value is also destroyed on the small stack, at the end of this lambda, so
        // reading and tearing down 512 levels both have to fit in 1 MiB.
        const PlistValue top = read(deepest);
        // Walks down by pointer, not by recursion, so counting the levels adds nothing to the
        // stack use being tested.
        for (const PlistValue* v = &top; v != nullptr;) {
            const PlistArray& array = boost::any_cast<const PlistArray&>(*v);
            ++levels;
            v = array.empty() ? nullptr : &array[0];
        }
        tooDeepError = readError(tooDeep);
        hugeError = readError(huge);
    });
    EXPECT_EQ(levels, Plist::kMaxBinaryNesting);
    EXPECT_NE(tooDeepError.find("nested deeper than 512"), std::string::npos) << tooDeepError;
    EXPECT_EQ(hugeError, tooDeepError);
}

TEST(BinaryPlistHostile, SharedReferencesCannotExplode) {
    // 30 arrays each referring twice to the next: 2^30 values from ~200 bytes.
    std::vector<std::string> objects;
    // Object i holds object i + 1 twice, so each level doubles the values: 2 after one array, 4
    // after two, 2^30 integers after thirty. No object contains itself, so the cycle check does
    // not stop this list; the limit on the number of values must.
    for (int i = 0; i < 30; ++i)
        objects.push_back(B({0xA2, i + 1, i + 1}));
    objects.push_back(B({0x10, 1}));
    const std::string message = readError(file(objects));
    EXPECT_NE(message.find("too many values"), std::string::npos) << message;
}

TEST(BinaryPlistHostile, SharedLongStringCannotExplode) {
    // 14 doubling levels over a 1 MiB string: 16 GiB of text from 1 MiB.
    std::vector<std::string> objects;
    // Fourteen levels make 2^14 = 16384 copies of the string, and 32767 values in all with the
    // arrays. The text is what grows out of proportion here, so the expected error is the one for
    // string and data content.
    for (int i = 0; i < 14; ++i)
        objects.push_back(B({0xA2, i + 1, i + 1}));
    objects.push_back(B({0x5F, 0x12}) + bigEndian(1 << 20, 4) + std::string(1 << 20, 'x'));
    const std::string message = readError(file(objects, 4));
    EXPECT_NE(message.find("too much string and data"), std::string::npos) << message;
}

// Low digit F says that the count follows as an integer object, here four bytes of FF. UTF-16 text
// takes two bytes per unit and a dictionary two references per pair, so for 0x60 and 0xD0 the
// needed length is near 2^33 and would wrap in 32-bit arithmetic.
TEST(BinaryPlistHostile, HugeCountsFailBeforeAllocating) {
    // Counts of 2^32 - 1 with next to no bytes behind them.
    for (int kind : {0x40, 0x50, 0x60, 0xA0, 0xD0})
        EXPECT_EQ(readError(file({B({kind | 0x0F, 0x12, 0xFF, 0xFF, 0xFF, 0xFF})})), kOutOfBounds)
            << kind;
    // With references 0 bytes wide the count is not looked at.
    EXPECT_EQ(dump(read(file({B({0xAF, 0x12, 0xFF, 0xFF, 0xFF, 0xFF})}, 1, 0))), "array 0\n");
}

TEST(BinaryPlistHostile, LargeFlatFilesStayWithinTheBudget) {
    // Every element a distinct reference: a file real writers make.
    const uint32_t n = 300000;
    // All 300000 references name object 1, the one-character string. The read makes 300001 values
    // and 300000 characters, and neither budget may refuse that.
    std::string array = B({0xAF, 0x12}) + bigEndian(n, 4);
    for (uint32_t i = 0; i < n; ++i)
        array += bigEndian(1, 3);
    // The string starts at 8 + 6 + 900000 = 900014, which does not fit in a 2-byte offset entry.
    const std::string bytes = file({array, B({0x51, 'x'})}, 4, 3);
    const PlistValue top = read(bytes);
    EXPECT_EQ(boost::any_cast<const PlistArray&>(top).size(), n);
}

TEST(BinaryPlistTopLevelStrings, AgreesWithTheFullRead) {
    // Each case sets the two reads against each other, so no expected text is listed. In the
    // second one "k" is first "v1" and then the integer 1, so it must vanish from the strings; in
    // the third the order is reversed and "k" must appear with "v2".
    std::vector<std::pair<const char*, std::string>> cases = {
        {"strings, other kinds and nesting",
         file({B({0xD4, 1, 2, 3, 4, 5, 6, 7, 8}), B({0x51, 'b'}), B({0x51, 'a'}), B({0x51, 'c'}),
               B({0x61, 0, 'd'}), B({0x52, 'v', '1'}), B({0xA1, 5}), B({0x62, 0, 0xE9, 0, 'x'}),
               B({0x50})})},
        {"later key replaces, also by another kind",
         file({B({0xD3, 1, 2, 1, 3, 4, 5}), B({0x51, 'k'}), B({0x51, 'j'}), B({0x52, 'v', '1'}),
               B({0x52, 'v', '2'}), B({0x10, 1})})},
        {"later key replaces a non-string",
         file({B({0xD2, 1, 1, 2, 3}), B({0x51, 'k'}), B({0x10, 1}), B({0x52, 'v', '2'})})},
        {"same key as ASCII and UTF-16", file({B({0xD2, 1, 2, 3, 4}), B({0x51, 'k'}),
                                               B({0x61, 0, 'k'}), B({0x51, '1'}), B({0x51, '2'})})},
        {"error deep in a non-string value",
         file({B({0xD1, 1, 2}), B({0x51, 'k'}), B({0xA1, 3}), B({0xD1, 4, 4}), B({0x10, 1})})},
        {"key that is the dict itself", file({B({0xD1, 0, 1}), B({0x08})})},
        {"value that is the dict itself", file({B({0xD1, 1, 0}), B({0x51, 'k'})})},
        {"ref size zero", file({B({0xD3})}, 1, 0)},
        {"dict refs cut short", file({B({0xD2, 1, 1})})},
    };
    cases.push_back({"nested too deep", nestedArrays(Plist::kMaxBinaryNesting + 1)});
    // A container met again is checked once, but its nesting counts wherever
    // it is met: "a" holds a chain of arrays, "b" an array holding that chain.
    for (const int chainLength : {Plist::kMaxBinaryNesting - 2, Plist::kMaxBinaryNesting - 1}) {
        // Index of the array that "b" refers to. Objects 3 to last - 1 are the chain, and the
        // dictionary's value references 3 and last hand the same chain to "a" directly and to "b"
        // one level deeper.
        const int last = 3 + chainLength;
        std::vector<std::string> objects = {B({0xD2}) + refs({1, 2, 3, uint64_t(last)}, 2),
                                            B({0x51, 'a'}), B({0x51, 'b'})};
        for (int i = 3; i < last - 1; ++i)
            objects.push_back(B({0xA1}) + bigEndian(i + 1, 2));
        // The empty array closes the chain at index last - 1; the array pushed after it gets index
        // last and points back to the chain's start.
        objects.push_back(B({0xA0}));
        objects.push_back(B({0xA1}) + bigEndian(3, 2));
        cases.push_back({"shared chain met deeper", file(objects, 2, 2)});
    }
    for (const auto& c : cases)
        EXPECT_EQ(bplist_test::topStringsOfStringsRead(c.second),
                  bplist_test::topStringsOfFullRead(c.second))
            << c.first;
    // Agreement alone would also hold if neither case met the limit, so both results are pinned.
    // Under "b" the depth is the dictionary, the extra array and the chain: 2 + 511 = 513 is
    // refused, while 2 + 510 = 512 is accepted and gives no strings. Under "a" even the longer
    // chain reaches just 512.
    EXPECT_EQ(bplist_test::topStringsOfFullRead(cases.back().second),
              "error: Plist: binary property list nested deeper than 512 levels");
    EXPECT_EQ(bplist_test::topStringsOfFullRead(cases[cases.size() - 2].second), "");
}

// The strings-only read builds the top level's strings and nothing inside
// other values, so only those are charged; the full read charges every value.
TEST(BinaryPlistTopLevelStrings, BudgetsChargeOnlyWhatIsBuilt) {
    // "Shared": 30 arrays each referring twice to the next, 2^30 values.
    std::vector<std::string> chain = {B({0xD2, 1, 2, 3, 4}), B({0x54, 'N', 'a', 'm', 'e'}),
                                      B({0x56, 'S', 'h', 'a', 'r', 'e', 'd'}),
                                      B({0x54, 'D', 'e', 'm', 'o'})};
    for (int i = 4; i < 34; ++i)
        chain.push_back(B({0xA2, i + 1, i + 1}));
    chain.push_back(B({0x10, 1}));
    const std::string exploding = file(chain);
    EXPECT_EQ(bplist_test::topStringsOfStringsRead(exploding), "Name=Demo\n");
    EXPECT_EQ(bplist_test::topStringsOfFullRead(exploding),
              "error: Plist: binary property list expands to too many values");

    // "Shared": 14 doubling levels over a 1 MiB string, 16 GiB of text nested
    // below the top level.
    std::vector<std::string> text = {B({0xD2, 1, 2, 3, 4}), B({0x54, 'N', 'a', 'm', 'e'}),
                                     B({0x56, 'S', 'h', 'a', 'r', 'e', 'd'}),
                                     B({0x54, 'D', 'e', 'm', 'o'})};
    for (int i = 4; i < 18; ++i)
        text.push_back(B({0xA2, i + 1, i + 1}));
    text.push_back(B({0x5F, 0x12}) + bigEndian(1 << 20, 4) + std::string(1 << 20, 'x'));
    const std::string nestedText = file(text, 4);
    EXPECT_EQ(bplist_test::topStringsOfStringsRead(nestedText), "Name=Demo\n");
    EXPECT_EQ(bplist_test::topStringsOfFullRead(nestedText),
              "error: Plist: binary property list expands to too much string and data content");

    // The same 1 MiB string as the value of 40 top-level keys is built 40
    // times by both reads.
    std::vector<std::string> objects = {B({0xDF, 0x10, 40})};
    for (int i = 0; i < 40; ++i)
        objects[0] += bigEndian(1 + i, 1);
    for (int i = 0; i < 40; ++i)
        objects[0] += bigEndian(41, 1);
    for (int i = 0; i < 40; ++i)
        objects.push_back(B({0x52, 'k', 'A' + i}));
    objects.push_back(B({0x5F, 0x12}) + bigEndian(1 << 20, 4) + std::string(1 << 20, 'x'));
    const std::string repeated = file(objects, 4);
    const std::string tooMuch =
        "error: Plist: binary property list expands to too much string and data content";
    EXPECT_EQ(bplist_test::topStringsOfStringsRead(repeated), tooMuch);
    EXPECT_EQ(bplist_test::topStringsOfFullRead(repeated), tooMuch);
}

// Goes through the general entry point, which has to recognise the binary form. It fills a
// dictionary, so a valid list whose top object is an integer ends in a bad_any_cast and not in one
// of the reader's own errors.
TEST(BinaryPlist, LoadBytesHandsBinaryToThisReader) {
    const std::string bytes =
        file({B({0xD1, 1, 2}), B({0x54, 'N', 'a', 'm', 'e'}), B({0x54, 'D', 'e', 'm', 'o'})});
    PlistDict dict;
    Plist::loadBytes(bytes.data(), static_cast<int64_t>(bytes.size()), dict);
    EXPECT_EQ(dump(dict), "dict 1\n  \"Name\" = string \"Demo\"\n");
    EXPECT_THROW(Plist::loadBytes(kValid.data(), static_cast<int64_t>(kValid.size()), dict),
                 boost::bad_any_cast);
}

} // namespace
