#include "BinaryPlist.h"

#include <TextUtilities.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>

namespace Plist {

namespace {

constexpr int64_t kTrailerSize = 32;
// Seconds from 1970-01-01 to 2001-01-01, both UTC.
constexpr int64_t kDateEpochOffset = 978307200;

[[noreturn]] void throwOutOfBounds() {
    throw std::runtime_error("Out of bounds getRange");
}

[[noreturn]] void throwEmptyVector() {
    throw std::runtime_error("Plist::vecData trying to get pointer to empty std::vector");
}

void checkRange(int64_t size, int64_t index, int64_t count) {
    // index + count > size, without overflow.
    if (index < 0 || count < 0 || index > size || count > size - index)
        throwOutOfBounds();
}

// The low 64 bits of a big-endian unsigned number of size bytes.
uint64_t readBigEndian(const char* data, int64_t size) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    int64_t i = size > 8 ? size - 8 : 0;
    uint64_t value = 0;
    for (; i < size; ++i)
        value = (value << 8) | p[i];
    return value;
}

unsigned char byteAt(const BinaryPlistBytes& bytes, int64_t position) {
    return static_cast<unsigned char>(*getRange(bytes, position, 1));
}

void chargeValue(BinaryPlistContext& context) {
    if (context.valuesLeft == 0)
        throw std::runtime_error("Plist: binary property list expands to too many values");
    --context.valuesLeft;
}

void chargeBytes(BinaryPlistContext& context, uint64_t bytes) {
    if (bytes > context.bytesLeft)
        throw std::runtime_error(
            "Plist: binary property list expands to too much string and data content");
    context.bytesLeft -= bytes;
}

double readReal(const char* data, int64_t size) {
    if (size == 4) {
        const uint32_t bits = static_cast<uint32_t>(readBigEndian(data, 4));
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    if (size == 8) {
        const uint64_t bits = readBigEndian(data, 8);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    return 0.0;
}

int64_t unixSecondsFromDate(double seconds) {
    constexpr double kTwo63 = 9223372036854775808.0;
    if (std::isnan(seconds))
        return kDateEpochOffset;
    if (seconds >= kTwo63)
        return INT64_MAX;
    if (seconds < -kTwo63)
        return INT64_MIN;
    const int64_t whole = static_cast<int64_t>(seconds); // toward zero
    if (whole > INT64_MAX - kDateEpochOffset)
        return INT64_MAX;
    return whole + kDateEpochOffset;
}

// The references of the container at position with the given marker: their
// first byte and their number. Each reference is objectRefSize bytes wide.
std::pair<const char*, uint64_t> containerRefs(const BinaryPlistContext& context, int64_t position,
                                               unsigned char marker) {
    const std::pair<uint32_t, int64_t> count = readCount(context, position);
    uint64_t refs = count.first;
    if ((marker >> 4) == 0xD)
        refs *= 2;
    if (context.objectRefSize == 0 || refs == 0)
        return {nullptr, 0};
    const int64_t bytes = static_cast<int64_t>(refs * context.objectRefSize);
    return {getRange(context.objectData, count.second, bytes), refs};
}

uint32_t refAt(const char* refs, unsigned refSize, uint64_t i) {
    return static_cast<uint32_t>(readBigEndian(refs + i * refSize, refSize));
}

// Marks a container as being read for as long as it is, so that a container
// met again inside itself is a cycle, and counts the nesting.
class ContainerScope {
public:
    ContainerScope(BinaryPlistContext& context, uint32_t index) : context_(context), index_(index) {
        if (context.reading[index])
            throw std::runtime_error("Plist: binary property list object " + std::to_string(index) +
                                     " contains itself");
        if (context.depth >= kMaxBinaryNesting)
            throw std::runtime_error("Plist: binary property list nested deeper than " +
                                     std::to_string(kMaxBinaryNesting) + " levels");
        context.reading[index] = 1;
        ++context.depth;
    }
    ~ContainerScope() {
        context_.reading[index_] = 0;
        --context_.depth;
    }
    ContainerScope(const ContainerScope&) = delete;
    ContainerScope& operator=(const ContainerScope&) = delete;

private:
    BinaryPlistContext& context_;
    uint32_t index_;
};

// A string object's content, left in place: count bytes, or count UTF-16
// units to convert.
struct StringSpan {
    const char* bytes = nullptr;
    uint32_t count = 0;
    bool utf16 = false;
};

// Checks and charges the string object at position as readObject does.
StringSpan stringSpan(BinaryPlistContext& context, int64_t position, unsigned char marker) {
    const std::pair<uint32_t, int64_t> count = readCount(context, position);
    StringSpan span;
    span.utf16 = (marker >> 4) == 0x6;
    span.count = count.first;
    if (count.first == 0)
        return span;
    const int64_t size = span.utf16 ? int64_t(2) * count.first : int64_t(count.first);
    span.bytes = getRange(context.objectData, count.second, size);
    chargeBytes(context, static_cast<uint64_t>(size));
    return span;
}

void assignString(const StringSpan& span, std::string& text) {
    if (span.count == 0)
        text.clear();
    else if (span.utf16)
        text = Utf8FromUtf16BE(span.bytes, span.count);
    else
        text.assign(span.bytes, span.count);
}

// When object index is a string, checks and charges it as readObject does and
// gives true; any other kind is left unread and gives false.
bool readStringSpan(BinaryPlistContext& context, uint32_t index, StringSpan& span) {
    if (index >= context.offsetTable.size())
        throwOutOfBounds();
    const int64_t position = context.offsetTable[index];
    const unsigned char marker = byteAt(context.objectData, position);
    if ((marker >> 4) != 0x5 && (marker >> 4) != 0x6)
        return false;
    chargeValue(context);
    span = stringSpan(context, position, marker);
    return true;
}

__attribute__((noinline)) void insertEntry(PlistDict& dict, const StringSpan& key,
                                           PlistValue&& value) {
    std::string text;
    assignString(key, text);
    // Writers usually sort keys, so the end is the likely place.
    dict.insert_or_assign(dict.end(), std::move(text), std::move(value));
}

[[noreturn]] void throwKeyNotString() {
    throw std::runtime_error("Error parsing dictionary.  Key can't be parsed as a string");
}

// Build false makes the same reads, checks and charges in the same order and
// keeps nothing: every failure of a full read, none of its allocations.
template <bool Build> PlistValue readValue(BinaryPlistContext& context, uint32_t index);

template <bool Build>
__attribute__((noinline)) PlistValue readArray(BinaryPlistContext& context, uint32_t index,
                                               int64_t position, unsigned char marker) {
    ContainerScope scope(context, index);
    const std::pair<const char*, uint64_t> refs = containerRefs(context, position, marker);
    if (!Build) {
        for (uint64_t i = 0; i < refs.second; ++i)
            readValue<false>(context, refAt(refs.first, context.objectRefSize, i));
        return PlistValue();
    }
    PlistArray array;
    array.reserve(static_cast<size_t>(std::min(refs.second, context.valuesLeft)));
    for (uint64_t i = 0; i < refs.second; ++i)
        array.push_back(readValue<true>(context, refAt(refs.first, context.objectRefSize, i)));
    return PlistValue(std::move(array));
}

template <bool Build>
__attribute__((noinline)) PlistValue readDict(BinaryPlistContext& context, uint32_t index,
                                              int64_t position, unsigned char marker) {
    ContainerScope scope(context, index);
    const std::pair<const char*, uint64_t> refs = containerRefs(context, position, marker);
    const uint64_t count = refs.second / 2;
    PlistDict dict;
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t keyIndex = refAt(refs.first, context.objectRefSize, i);
        StringSpan key;
        if (!readStringSpan(context, keyIndex, key)) {
            // Any failure of the object itself comes first.
            readValue<false>(context, keyIndex);
            throwKeyNotString();
        }
        PlistValue value =
            readValue<Build>(context, refAt(refs.first, context.objectRefSize, count + i));
        if (Build)
            insertEntry(dict, key, std::move(value));
    }
    if (!Build)
        return PlistValue();
    return PlistValue(std::move(dict));
}

// Every kind but the containers; out of line, so that the frames of the
// recursion stay small.
template <bool Build>
__attribute__((noinline)) PlistValue readLeaf(BinaryPlistContext& context, int64_t position,
                                              unsigned char marker) {
    const unsigned low = marker & 0x0F;
    switch (marker >> 4) {
    case 0x0:
        switch (low) {
        case 0x8:
        case 0x9:
            if (!Build)
                return PlistValue();
            return low == 0x9;
        case 0x0:
            throw std::runtime_error("Plist: null byte encountered, unsure how to parse");
        case 0xF:
            throw std::runtime_error("Plist: fill byte encountered, unsure how to parse");
        default:
            throw std::runtime_error(std::string("Plist: unknown header ") +
                                     static_cast<char>(marker));
        }
    case 0x1: {
        const int64_t size = int64_t(1) << low;
        const char* bytes = getRange(context.objectData, position + 1, size);
        if (!Build)
            return PlistValue();
        return static_cast<int64_t>(readBigEndian(bytes, size));
    }
    case 0x2: {
        const int64_t size = int64_t(1) << low;
        const char* bytes = getRange(context.objectData, position + 1, size);
        if (!Build)
            return PlistValue();
        return readReal(bytes, size);
    }
    case 0x3: {
        const char* bytes = getRange(context.objectData, position + 1, 8);
        if (!Build)
            return PlistValue();
        return PlistDate(unixSecondsFromDate(readReal(bytes, 8)));
    }
    case 0x4: {
        const std::pair<uint32_t, int64_t> count = readCount(context, position);
        const char* bytes = getRange(context.objectData, count.second, count.first);
        chargeBytes(context, count.first);
        if (!Build)
            return PlistValue();
        return PlistData(bytes, bytes + count.first);
    }
    case 0x5:
    case 0x6: {
        const StringSpan span = stringSpan(context, position, marker);
        if (!Build)
            return PlistValue();
        std::string text;
        assignString(span, text);
        return text;
    }
    default:
        throw std::runtime_error("This type is not supported");
    }
}

template <bool Build> PlistValue readValue(BinaryPlistContext& context, uint32_t index) {
    if (index >= context.offsetTable.size())
        throwOutOfBounds();
    const int64_t position = context.offsetTable[index];
    const unsigned char marker = byteAt(context.objectData, position);
    chargeValue(context);
    switch (marker >> 4) {
    case 0xA:
        return readArray<Build>(context, index, position, marker);
    case 0xD:
        return readDict<Build>(context, index, position, marker);
    default:
        return readLeaf<Build>(context, position, marker);
    }
}

// Trailer, object data, offset table and budgets of data.
void setUp(BinaryPlistContext& context, const char* data, int64_t size) {
    const BinaryPlistBytes file{data, size};
    readTrailer(context, file);

    context.objectData.data = getRange(file, 0, context.offsetTableOffset);
    context.objectData.size = context.offsetTableOffset;

    BinaryPlistBytes table;
    table.size = size - context.offsetTableOffset - kTrailerSize;
    table.data = getRange(file, context.offsetTableOffset, table.size);
    readOffsetTable(context, table);

    context.reading.assign(context.offsetTable.size(), 0);
    context.depth = 0;
    const uint64_t fileSize = static_cast<uint64_t>(size);
    context.valuesLeft = kValueBudgetBase + fileSize;
    context.bytesLeft = kByteBudgetBase + 4 * fileSize;
}

} // namespace

const char* vecData(const std::vector<char>& bytes) {
    if (bytes.empty())
        throwEmptyVector();
    return bytes.data();
}

char* vecData(std::vector<char>& bytes) {
    if (bytes.empty())
        throwEmptyVector();
    return bytes.data();
}

std::vector<char> getRange(const std::vector<char>& bytes, int64_t index, int64_t count) {
    checkRange(static_cast<int64_t>(bytes.size()), index, count);
    const char* data = vecData(bytes);
    return std::vector<char>(data + index, data + index + count);
}

const char* getRange(const BinaryPlistBytes& bytes, int64_t index, int64_t count) {
    checkRange(bytes.size, index, count);
    if (bytes.size == 0)
        throwEmptyVector();
    return bytes.data + index;
}

std::string Utf8FromUtf16BE(const char* data, int64_t units) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    auto unitAt = [p](int64_t i) -> uint32_t { return (uint32_t(p[2 * i]) << 8) | p[2 * i + 1]; };

    int64_t length = 0;
    while (length < units && unitAt(length) != 0)
        ++length;

    // Two passes: the exact size first, so that the text takes no spare room.
    std::string out;
    for (int pass = 0; pass < 2; ++pass) {
        size_t size = 0;
        char* o = pass == 0 ? nullptr : &out[0];
        for (int64_t i = 0; i < length;) {
            char32_t c;
            bool valid;
            i += static_cast<int64_t>(textutil::ReadUtf16(unitAt, static_cast<size_t>(i),
                                                          static_cast<size_t>(length), c, valid));
            unsigned char bytes[4];
            const size_t n = textutil::EncodeUtf8(c, bytes);
            if (o != nullptr) {
                std::memcpy(o, bytes, n);
                o += n;
            }
            size += n;
        }
        if (pass == 0) {
            if (size == 0)
                break;
            out.resize(size);
        }
    }
    return out;
}

void readTrailer(BinaryPlistContext& context, const BinaryPlistBytes& file) {
    const char* trailer = getRange(file, file.size - kTrailerSize, kTrailerSize);
    context.offsetSize = static_cast<unsigned char>(trailer[6]);
    context.objectRefSize = static_cast<unsigned char>(trailer[7]);
    // An offset beyond 2^63 turns negative and fails every range.
    context.offsetTableOffset = static_cast<int64_t>(readBigEndian(trailer + 24, 8));
}

void readOffsetTable(BinaryPlistContext& context, const BinaryPlistBytes& table) {
    if (context.offsetSize == 0)
        throw std::runtime_error("Plist: binary property list offset size is 0");
    const int64_t step = context.offsetSize;
    context.offsetTable.clear();
    context.offsetTable.reserve(static_cast<size_t>((table.size + step - 1) / step));
    for (int64_t position = 0; position < table.size; position += step) {
        const char* entry = getRange(table, position, step);
        context.offsetTable.push_back(static_cast<uint32_t>(readBigEndian(entry, step)));
    }
}

std::pair<uint32_t, int64_t> readCount(const BinaryPlistContext& context, int64_t position) {
    const unsigned low = byteAt(context.objectData, position) & 0x0F;
    if (low < 15)
        return {low, position + 1};
    const int64_t size = int64_t(1) << (byteAt(context.objectData, position + 1) & 0x0F);
    const char* count = getRange(context.objectData, position + 2, size);
    return {static_cast<uint32_t>(readBigEndian(count, size)), position + 2 + size};
}

std::vector<uint32_t> readRefs(const BinaryPlistContext& context, uint32_t index) {
    if (index >= context.offsetTable.size())
        throwOutOfBounds();
    const int64_t position = context.offsetTable[index];
    const std::pair<const char*, uint64_t> refs =
        containerRefs(context, position, byteAt(context.objectData, position));
    std::vector<uint32_t> list;
    list.reserve(static_cast<size_t>(refs.second));
    for (uint64_t i = 0; i < refs.second; ++i)
        list.push_back(refAt(refs.first, context.objectRefSize, i));
    return list;
}

PlistValue readObject(BinaryPlistContext& context, uint32_t index) {
    return readValue<true>(context, index);
}

PlistValue readBinaryPlist(const char* data, int64_t size) {
    BinaryPlistContext context;
    setUp(context, data, size);
    return readValue<true>(context, 0);
}

bool readBinaryTopLevelStrings(const char* data, int64_t size, const BinaryStringsUser& use) {
    BinaryPlistContext context;
    setUp(context, data, size);

    // Object 0 as readObject reads it, keeping only the top level's strings.
    if (context.offsetTable.empty())
        throwOutOfBounds();
    const int64_t position = context.offsetTable[0];
    const unsigned char marker = byteAt(context.objectData, position);
    if ((marker >> 4) != 0xD) {
        readValue<false>(context, 0);
        return false;
    }
    chargeValue(context);
    ContainerScope scope(context, 0);
    const std::pair<const char*, uint64_t> refs = containerRefs(context, position, marker);
    const uint64_t count = refs.second / 2;

    struct Entry {
        std::string_view key;
        std::string_view value;
        bool isString;
    };
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(std::min(count, context.valuesLeft)));
    std::deque<std::string> converted; // UTF-16 texts as UTF-8
    auto view = [&converted](const StringSpan& span) -> std::string_view {
        if (span.count == 0)
            return std::string_view();
        if (!span.utf16)
            return std::string_view(span.bytes, span.count);
        converted.push_back(Utf8FromUtf16BE(span.bytes, span.count));
        return converted.back();
    };
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t keyIndex = refAt(refs.first, context.objectRefSize, i);
        StringSpan key;
        if (!readStringSpan(context, keyIndex, key)) {
            readValue<false>(context, keyIndex);
            throwKeyNotString();
        }
        const uint32_t valueIndex = refAt(refs.first, context.objectRefSize, count + i);
        StringSpan value;
        const bool isString = readStringSpan(context, valueIndex, value);
        if (!isString)
            readValue<false>(context, valueIndex);
        const std::string_view keyText = view(key);
        entries.push_back({keyText, isString ? view(value) : std::string_view(), isString});
    }

    // In key order; of the entries of one key, the last one counts.
    auto byKey = [](const Entry& a, const Entry& b) { return a.key < b.key; };
    if (!std::is_sorted(entries.begin(), entries.end(), byKey))
        std::stable_sort(entries.begin(), entries.end(), byKey);
    std::vector<BinaryStringEntry> strings;
    strings.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i + 1 < entries.size() && entries[i + 1].key == entries[i].key)
            continue;
        if (entries[i].isString)
            strings.push_back({entries[i].key, entries[i].value});
    }
    use(strings);
    return true;
}

} // namespace Plist
