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

// A big-endian unsigned count, size or position of size bytes; one beyond 64
// bits gives UINT64_MAX, which no file holds.
uint64_t readBigEndianSize(const char* data, int64_t size) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    for (int64_t i = 0; i + 8 < size; ++i)
        if (p[i] != 0)
            return UINT64_MAX;
    return readBigEndian(data, size);
}

// A count or size as a range length; one that no file holds fails.
int64_t rangeLength(uint64_t count, uint64_t unit) {
    if (unit != 0 && count > uint64_t(INT64_MAX) / unit)
        throwOutOfBounds();
    return static_cast<int64_t>(count * unit);
}

unsigned char byteAt(const BinaryPlistBytes& bytes, int64_t position) {
    return static_cast<unsigned char>(*getRange(bytes, position, 1));
}

// The budgets, charged for each value built and for its string or data bytes.
void chargeOneValue(BinaryPlistContext& context) {
    if (context.valuesLeft == 0)
        throw std::runtime_error("Plist: binary property list expands to too many values");
    --context.valuesLeft;
}

void chargeContent(BinaryPlistContext& context, uint64_t bytes) {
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
    const std::pair<uint64_t, int64_t> count = readCount(context, position);
    if (context.objectRefSize == 0 || count.first == 0)
        return {nullptr, 0};
    const uint64_t refs =
        (marker >> 4) == 0xD ? static_cast<uint64_t>(rangeLength(count.first, 2)) : count.first;
    const int64_t bytes = rangeLength(refs, context.objectRefSize);
    return {getRange(context.objectData, count.second, bytes), refs};
}

uint64_t refAt(const char* refs, unsigned refSize, uint64_t i) {
    return readBigEndianSize(refs + i * refSize, refSize);
}

constexpr uint16_t kBeingRead = 0xFFFF;

[[noreturn]] void throwTooDeep() {
    throw std::runtime_error("Plist: binary property list nested deeper than " +
                             std::to_string(kMaxBinaryNesting) + " levels");
}

// Marks a container as being read for as long as it is, so that a container
// met again inside itself is a cycle, and counts the nesting. What the object's
// state holds afterwards is the nesting height given to remember(), if any.
class ContainerScope {
public:
    ContainerScope(BinaryPlistContext& context, uint64_t index)
        : m_context(context), m_index(index) {
        if (context.state[index] == kBeingRead)
            throw std::runtime_error("Plist: binary property list object " + std::to_string(index) +
                                     " contains itself");
        if (context.depth >= kMaxBinaryNesting)
            throwTooDeep();
        context.state[index] = kBeingRead;
        ++context.depth;
    }
    ~ContainerScope() {
        m_context.state[m_index] = m_after;
        --m_context.depth;
    }
    ContainerScope(const ContainerScope&) = delete;
    ContainerScope& operator=(const ContainerScope&) = delete;

    void remember(int height) { m_after = static_cast<uint16_t>(height); }

private:
    BinaryPlistContext& m_context;
    uint64_t m_index;
    uint16_t m_after = 0;
};

// An object's place and marker byte.
struct Located {
    int64_t position;
    unsigned char marker;
};

Located locate(const BinaryPlistContext& context, uint64_t index) {
    if (index >= context.offsetTable.size())
        throwOutOfBounds();
    const uint64_t position = context.offsetTable[index];
    if (position > uint64_t(INT64_MAX))
        throwOutOfBounds();
    return {static_cast<int64_t>(position),
            byteAt(context.objectData, static_cast<int64_t>(position))};
}

bool isString(unsigned char marker) {
    return (marker >> 4) == 0x5 || (marker >> 4) == 0x6;
}

// An object that is no container, checked: its marker and its content.
struct Leaf {
    unsigned char marker = 0;
    const char* bytes = nullptr;
    // Content bytes; a UTF-16 string has half as many units.
    int64_t size = 0;
};

bool hasContent(unsigned char marker) {
    return (marker >> 4) == 0x4 || isString(marker);
}

// Every check of an object that is no container, in the order of its bytes.
Leaf readLeaf(const BinaryPlistContext& context, const Located& at) {
    Leaf leaf;
    leaf.marker = at.marker;
    const unsigned low = at.marker & 0x0F;
    switch (at.marker >> 4) {
    case 0x0:
        switch (low) {
        case 0x8:
        case 0x9:
            return leaf;
        case 0x0:
            throw std::runtime_error("Plist: null byte encountered, unsure how to parse");
        case 0xF:
            throw std::runtime_error("Plist: fill byte encountered, unsure how to parse");
        default:
            throw std::runtime_error(std::string("Plist: unknown header ") +
                                     static_cast<char>(at.marker));
        }
    case 0x1:
    case 0x2:
        leaf.size = int64_t(1) << low;
        leaf.bytes = getRange(context.objectData, at.position + 1, leaf.size);
        return leaf;
    case 0x3:
        leaf.size = 8;
        leaf.bytes = getRange(context.objectData, at.position + 1, leaf.size);
        return leaf;
    case 0x4: {
        const std::pair<uint64_t, int64_t> count = readCount(context, at.position);
        leaf.size = rangeLength(count.first, 1);
        leaf.bytes = getRange(context.objectData, count.second, leaf.size);
        return leaf;
    }
    case 0x5:
    case 0x6: {
        const std::pair<uint64_t, int64_t> count = readCount(context, at.position);
        // The empty string reads nothing.
        if (count.first == 0)
            return leaf;
        leaf.size = rangeLength(count.first, (at.marker >> 4) == 0x6 ? 2 : 1);
        leaf.bytes = getRange(context.objectData, count.second, leaf.size);
        return leaf;
    }
    default:
        throw std::runtime_error("This type is not supported");
    }
}

void assignString(const Leaf& leaf, std::string& text) {
    if (leaf.size == 0)
        text.clear();
    else if ((leaf.marker >> 4) == 0x6)
        text = Utf8FromUtf16BE(leaf.bytes, leaf.size / 2);
    else
        text.assign(leaf.bytes, static_cast<size_t>(leaf.size));
}

[[noreturn]] void throwKeyNotString() {
    throw std::runtime_error("Error parsing dictionary.  Key can't be parsed as a string");
}

// The one walk over the objects. A sink says what becomes of what the walk
// reads: its Value is what it makes of one object; chargeValue and
// chargeBytes charge the budgets for what it builds; startArray, addElement,
// finishArray and startDict, addEntry, finishDict make the containers, and
// addEntry reads the entry's value as the sink needs it. A sink whose
// kRemembers is set makes a container's nesting height of it, so that a
// container met again is not walked again.
template <class Sink>
typename Sink::Value readValue(BinaryPlistContext& context, uint64_t index, Sink& sink);

// When object index is a string, reads and charges it and gives true; any
// other kind is left unread and gives false.
template <class Sink>
bool readString(BinaryPlistContext& context, uint64_t index, Sink& sink, Leaf& out) {
    const Located at = locate(context, index);
    if (!isString(at.marker))
        return false;
    sink.chargeValue(context);
    out = readLeaf(context, at);
    sink.chargeBytes(context, static_cast<uint64_t>(out.size));
    return true;
}

// What every value of a full read is checked as, and nothing built or charged;
// the Value is the nesting height.
struct Check {
    typedef int Value;
    static constexpr bool kRemembers = true;
    void chargeValue(BinaryPlistContext&) {}
    void chargeBytes(BinaryPlistContext&, uint64_t) {}
    Value leaf(const Leaf&) { return 0; }
    int startArray(const BinaryPlistContext&, uint64_t) { return 0; }
    void addElement(int& height, Value value) { height = std::max(height, value); }
    Value finishArray(int height) { return height + 1; }
    int startDict(const BinaryPlistContext&, uint64_t) { return 0; }
    void addEntry(BinaryPlistContext& context, int& height, const Leaf&, uint64_t valueIndex) {
        height = std::max(height, readValue(context, valueIndex, *this));
    }
    Value finishDict(int height) { return height + 1; }
};

// A key object that is a string, read for sink; any other object is checked
// first, so that its own failures come before the key's.
template <class Sink> Leaf readKey(BinaryPlistContext& context, uint64_t index, Sink& sink) {
    Leaf key;
    if (!readString(context, index, sink, key)) {
        Check check;
        readValue(context, index, check);
        throwKeyNotString();
    }
    return key;
}

// A container checked before at a depth that leaves room for its height
// needs no second walk.
template <class Sink>
bool remembered(const BinaryPlistContext& context, uint64_t index, typename Sink::Value& value) {
    if constexpr (Sink::kRemembers) {
        const uint16_t height = context.state[index];
        if (height == 0 || height == kBeingRead)
            return false;
        if (context.depth + height > kMaxBinaryNesting)
            throwTooDeep();
        value = height;
        return true;
    }
    return false;
}

template <class Sink>
__attribute__((noinline)) typename Sink::Value
readArray(BinaryPlistContext& context, uint64_t index, const Located& at, Sink& sink) {
    typename Sink::Value value;
    if (remembered<Sink>(context, index, value))
        return value;
    ContainerScope scope(context, index);
    const std::pair<const char*, uint64_t> refs = containerRefs(context, at.position, at.marker);
    auto items = sink.startArray(context, refs.second);
    for (uint64_t i = 0; i < refs.second; ++i)
        sink.addElement(items,
                        readValue(context, refAt(refs.first, context.objectRefSize, i), sink));
    value = sink.finishArray(std::move(items));
    if constexpr (Sink::kRemembers)
        scope.remember(value);
    return value;
}

template <class Sink>
__attribute__((noinline)) typename Sink::Value readDict(BinaryPlistContext& context, uint64_t index,
                                                        const Located& at, Sink& sink) {
    typename Sink::Value value;
    if (remembered<Sink>(context, index, value))
        return value;
    ContainerScope scope(context, index);
    const std::pair<const char*, uint64_t> refs = containerRefs(context, at.position, at.marker);
    const uint64_t count = refs.second / 2;
    auto entries = sink.startDict(context, count);
    for (uint64_t i = 0; i < count; ++i) {
        const Leaf key = readKey(context, refAt(refs.first, context.objectRefSize, i), sink);
        sink.addEntry(context, entries, key, refAt(refs.first, context.objectRefSize, count + i));
    }
    value = sink.finishDict(std::move(entries));
    if constexpr (Sink::kRemembers)
        scope.remember(value);
    return value;
}

template <class Sink>
typename Sink::Value readValue(BinaryPlistContext& context, uint64_t index, Sink& sink) {
    const Located at = locate(context, index);
    sink.chargeValue(context);
    switch (at.marker >> 4) {
    case 0xA:
        return readArray(context, index, at, sink);
    case 0xD:
        return readDict(context, index, at, sink);
    default: {
        const Leaf leaf = readLeaf(context, at);
        if (hasContent(leaf.marker))
            sink.chargeBytes(context, static_cast<uint64_t>(leaf.size));
        return sink.leaf(leaf);
    }
    }
}

// The full read: every value built, each charged to the budgets.
struct Build {
    typedef PlistValue Value;
    static constexpr bool kRemembers = false;
    void chargeValue(BinaryPlistContext& context) { chargeOneValue(context); }
    void chargeBytes(BinaryPlistContext& context, uint64_t bytes) { chargeContent(context, bytes); }

    // Out of line, so that the frames of the recursion stay small.
    __attribute__((noinline)) Value leaf(const Leaf& leaf) {
        switch (leaf.marker >> 4) {
        case 0x0:
            return (leaf.marker & 0x0F) == 0x9;
        case 0x1:
            return static_cast<int64_t>(readBigEndian(leaf.bytes, leaf.size));
        case 0x2:
            return readReal(leaf.bytes, leaf.size);
        case 0x3:
            return PlistDate(unixSecondsFromDate(readReal(leaf.bytes, 8)));
        case 0x4:
            return PlistData(leaf.bytes, leaf.bytes + leaf.size);
        default: {
            std::string text;
            assignString(leaf, text);
            return text;
        }
        }
    }

    PlistArray startArray(const BinaryPlistContext& context, uint64_t count) {
        PlistArray array;
        array.reserve(static_cast<size_t>(std::min(count, context.valuesLeft)));
        return array;
    }
    void addElement(PlistArray& array, Value&& value) { array.push_back(std::move(value)); }
    Value finishArray(PlistArray&& array) { return PlistValue(std::move(array)); }

    PlistDict startDict(const BinaryPlistContext&, uint64_t) { return PlistDict(); }
    __attribute__((noinline)) void addEntry(BinaryPlistContext& context, PlistDict& dict,
                                            const Leaf& key, uint64_t valueIndex) {
        PlistValue value = readValue(context, valueIndex, *this);
        std::string text;
        assignString(key, text);
        // Writers usually sort keys, so the end is the likely place.
        dict.insert_or_assign(dict.end(), std::move(text), std::move(value));
    }
    Value finishDict(PlistDict&& dict) { return PlistValue(std::move(dict)); }
};

// The top-level dictionary's keys and strings, charged as the full read
// charges them; every other value is checked only.
class CollectTopLevel {
public:
    typedef int Value;
    static constexpr bool kRemembers = false;

    explicit CollectTopLevel(TopLevelStrings& strings) : m_strings(strings) {}

    void chargeValue(BinaryPlistContext& context) { chargeOneValue(context); }
    void chargeBytes(BinaryPlistContext& context, uint64_t bytes) { chargeContent(context, bytes); }

    int startDict(const BinaryPlistContext& context, uint64_t count) {
        m_strings.reserve(static_cast<size_t>(std::min(count, context.valuesLeft)));
        return 0;
    }
    void addEntry(BinaryPlistContext& context, int&, const Leaf& key, uint64_t valueIndex) {
        Leaf value;
        if (readString(context, valueIndex, *this, value)) {
            const std::string_view keyText = text(key);
            m_strings.addString(keyText, text(value));
        } else {
            Check check;
            readValue(context, valueIndex, check);
            m_strings.addOther(text(key));
        }
    }
    Value finishDict(int) { return 1; }

private:
    std::string_view text(const Leaf& leaf) {
        if (leaf.size == 0)
            return std::string_view("", 0);
        if ((leaf.marker >> 4) != 0x6)
            return std::string_view(leaf.bytes, static_cast<size_t>(leaf.size));
        m_converted.push_back(Utf8FromUtf16BE(leaf.bytes, leaf.size / 2));
        return m_converted.back();
    }

    TopLevelStrings& m_strings;
    // UTF-16 texts as UTF-8, for as long as the views are used.
    std::deque<std::string> m_converted;
};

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

    context.state.assign(context.offsetTable.size(), 0);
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
        const uint64_t offset = readBigEndianSize(entry, step);
        context.offsetTable.push_back(
            static_cast<uint32_t>(std::min<uint64_t>(offset, UINT32_MAX)));
    }
}

std::pair<uint64_t, int64_t> readCount(const BinaryPlistContext& context, int64_t position) {
    const unsigned low = byteAt(context.objectData, position) & 0x0F;
    if (low < 15)
        return {low, position + 1};
    const int64_t size = int64_t(1) << (byteAt(context.objectData, position + 1) & 0x0F);
    const char* count = getRange(context.objectData, position + 2, size);
    return {readBigEndianSize(count, size), position + 2 + size};
}

std::vector<uint64_t> readRefs(const BinaryPlistContext& context, uint64_t index) {
    const Located at = locate(context, index);
    const std::pair<const char*, uint64_t> refs = containerRefs(context, at.position, at.marker);
    std::vector<uint64_t> list;
    list.reserve(static_cast<size_t>(refs.second));
    for (uint64_t i = 0; i < refs.second; ++i)
        list.push_back(refAt(refs.first, context.objectRefSize, i));
    return list;
}

PlistValue readObject(BinaryPlistContext& context, uint64_t index) {
    Build build;
    return readValue(context, index, build);
}

PlistValue readBinaryPlist(const char* data, int64_t size) {
    BinaryPlistContext context;
    setUp(context, data, size);
    return readObject(context, 0);
}

bool readBinaryTopLevelStrings(const char* data, int64_t size, const StringPropertiesUser& use) {
    BinaryPlistContext context;
    setUp(context, data, size);
    const Located at = locate(context, 0);
    if ((at.marker >> 4) != 0xD) {
        Check check;
        readValue(context, 0, check);
        return false;
    }
    TopLevelStrings strings;
    CollectTopLevel collect(strings);
    collect.chargeValue(context);
    readDict(context, 0, at, collect);
    use(strings.properties());
    return true;
}

} // namespace Plist
