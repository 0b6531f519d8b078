#include "CryptoWrapper.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Comparisons with EXPECT_EQ go by address, so a field passes when it still holds this very
// pointer and not merely an equal text.
const char* const kUntouched = "untouched by the loader";

// Fills every field in advance, so that a field the loader left alone can be told from one that it
// set to null.
crypto_wrapper_status SentinelStatus() {
    crypto_wrapper_status status{};
    status.code = 77;
    status.function_name = kUntouched;
    // The field is a pointer to non-const, but a literal lies behind it here: nothing may write
    // through it or free it.
    status.library_path = const_cast<char*>(kUntouched);
    status.message = kUntouched;
    return status;
}

struct FolderCase {
    const char* title;
    // Complete entries in the form NAME=value, in the order in which the loader is to meet them;
    // one case leaves out the equals sign on purpose.
    std::vector<std::string> environment;
    // Selects the file name: 1 gives the name ending in 1_0_0_1, 0 the one ending in 1_0_0_4.
    int fips;
    const char* expectedPath;
};

// GoogleTest finds this function through the type's namespace and prints the title instead of the
// raw bytes.
void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.title;
}

class LoaderFolderTest : public ::testing::TestWithParam<FolderCase> {};

// None of these folders holds a library, so each load fails and reports the
// path it tried.
TEST_P(LoaderFolderTest, BuildsThePathFromTheFirstVtlLibpathEntry) {
    const FolderCase& c = GetParam();
    crypto_wrapper_status status = SentinelStatus();
    {
        ScopedEnvironment environment(c.environment);
        crypto_wrapper_load(&status, c.fips);
    }
    // Checked with ASSERT, because the path and message below mean something only after this kind
    // of failure.
    ASSERT_EQ(crypto_wrapper_library_not_loaded, status.code);
    ASSERT_NE(nullptr, status.library_path);
    EXPECT_STREQ(c.expectedPath, status.library_path);
    EXPECT_STREQ("LoadLibrary failed.", status.message);
    EXPECT_EQ(kUntouched, status.function_name);
    // Both are plain pointers, so this compares addresses: the status refers to the loader's own
    // path and not to a copy for the caller to free.
    EXPECT_EQ(status.library_path, crypto_wrapper_library_path());
}

// The cases fix these rules: the name must match in case and be followed by an equals sign; the
// first matching entry wins even when empty, and an empty value gives the bare file name. One
// trailing slash is taken off before a slash is added, so "/opt/h6-none/" yields one slash and
// "/opt/h6-none//" yields two. A backslash is an ordinary character and gets a slash behind it.
// Titles become test names, so they consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Folders, LoaderFolderTest,
    ::testing::Values(
        FolderCase{"NoEntryFips", {"HOME=/nowhere"}, 1, "libVTLcrypto_1_0_0_1.dll"},
        FolderCase{"NoEntryDefault", {}, 0, "libVTLcrypto_1_0_0_4.dll"},
        FolderCase{"PlainFolder",
                   {"VTL_LIBPATH=/opt/h6-none"},
                   0,
                   "/opt/h6-none/libVTLcrypto_1_0_0_4.dll"},
        FolderCase{"OneTrailingSlash",
                   {"VTL_LIBPATH=/opt/h6-none/"},
                   1,
                   "/opt/h6-none/libVTLcrypto_1_0_0_1.dll"},
        FolderCase{"TwoTrailingSlashes",
                   {"VTL_LIBPATH=/opt/h6-none//"},
                   1,
                   "/opt/h6-none//libVTLcrypto_1_0_0_1.dll"},
        FolderCase{"TrailingBackslash",
                   {"VTL_LIBPATH=C:\\h6-none\\"},
                   1,
                   "C:\\h6-none\\/libVTLcrypto_1_0_0_1.dll"},
        FolderCase{"EmptyValue", {"VTL_LIBPATH="}, 1, "libVTLcrypto_1_0_0_1.dll"},
        FolderCase{"LowerCasePrefix", {"vtl_libpath=/opt/h6-none"}, 1, "libVTLcrypto_1_0_0_1.dll"},
        FolderCase{"MixedCasePrefix", {"Vtl_LibPath=/opt/h6-none"}, 1, "libVTLcrypto_1_0_0_1.dll"},
        FolderCase{"LongerName",
                   {"VTL_LIBPATHS=/opt/h6-none", "VTL_LIBPATH"},
                   1,
                   "libVTLcrypto_1_0_0_1.dll"},
        FolderCase{"FirstOfSeveralWins",
                   {"PATH=/usr/bin", "VTL_LIBPATH=/opt/h6-first", "VTL_LIBPATH=/opt/h6-second"},
                   1,
                   "/opt/h6-first/libVTLcrypto_1_0_0_1.dll"},
        FolderCase{"EmptyFirstEntryStillWins",
                   {"VTL_LIBPATH=", "VTL_LIBPATH=/opt/h6-second"},
                   0,
                   "libVTLcrypto_1_0_0_4.dll"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.title); });

TEST(LoaderTest, LoadsAndBindsEveryNameOfTheDefaultLibrary) {
    // The added slash must not show up twice in the path expected below.
    UseLibraryFolder(LibraryDir() + "/");
    crypto_wrapper_status status = SentinelStatus();
    crypto_wrapper_load(&status, 0);
    ASSERT_EQ(crypto_wrapper_ok, status.code);
    // A success writes nothing but the code.
    EXPECT_EQ(kUntouched, status.function_name);
    EXPECT_EQ(kUntouched, status.library_path);
    EXPECT_EQ(kUntouched, status.message);
    EXPECT_EQ(LibraryDir() + "/libVTLcrypto_1_0_0_4.dll", crypto_wrapper_library_path());
    // This library has every name in the table, the optional one included.
    for (std::size_t index = 0; index < VtlCryptoIndexCount; ++index) {
        EXPECT_TRUE(crypto_wrapper_is_bound(index)) << crypto_wrapper_name(index);
    }
}

TEST(LoaderTest, TheFipsLibraryLeavesPqueueSizeUnbound) {
    LoadLibraryForTest(1);
    for (std::size_t index = 0; index < VtlCryptoIndexCount; ++index) {
        // An entry must be bound exactly when the table marks it as required, so an optional name
        // that is found here would fail the test too.
        EXPECT_EQ(kVtlCryptoBindings[index].kind == VtlCryptoKind::required,
                  crypto_wrapper_is_bound(index))
            << crypto_wrapper_name(index);
    }
    EXPECT_FALSE(crypto_wrapper_is_bound(VtlCryptoIndex_pqueue_size));
    // Switching to the other library binds it; back again unbinds it.
    LoadLibraryForTest(0);
    EXPECT_TRUE(crypto_wrapper_is_bound(VtlCryptoIndex_pqueue_size));
    LoadLibraryForTest(1);
    EXPECT_FALSE(crypto_wrapper_is_bound(VtlCryptoIndex_pqueue_size));
}

TEST(LoaderTest, AFailedLoadLeavesTheTableBoundToTheEarlierLibrary) {
    LoadLibraryForTest(1);
    // Only the code is read afterwards, so this status needs no sentinel values.
    crypto_wrapper_status status{};
    {
        ScopedEnvironment environment({"VTL_LIBPATH=/opt/h6-none"});
        crypto_wrapper_load(&status, 1);
    }
    ASSERT_EQ(crypto_wrapper_library_not_loaded, status.code);
    for (std::size_t index = 0; index < VtlCryptoIndexCount; ++index) {
        // Optional entries are left out, since the library loaded first does not bind them all.
        if (kVtlCryptoBindings[index].kind == VtlCryptoKind::required) {
            ASSERT_TRUE(crypto_wrapper_is_bound(index)) << crypto_wrapper_name(index);
        }
    }
    // Still callable: the entries go to the library loaded before.
    EXPECT_NE(nullptr, SSLeay_version(0));
}

// The lookup runs in index order and stops at the first gap: entries 0 to 8 are bound, 9 is
// missing, and everything after it stays unbound even if the library has it. Unlike a library that
// is not found, this failure leaves a partly bound table, so entries from 9 on must not be called
// until a later load succeeds.
TEST(LoaderTest, TheFirstMissingNameStopsAllLaterLookups) {
    const std::string folder = VariantDir("missing10");
    UseLibraryFolder(folder);
    crypto_wrapper_status status = SentinelStatus();
    crypto_wrapper_load(&status, 0);
    ASSERT_EQ(crypto_wrapper_function_missing, status.code);
    // Compared by address: the status points at the table's own name.
    EXPECT_EQ(crypto_wrapper_name(9), status.function_name);
    // Pins the numbering. If a name were inserted further up, index 9 would mean a different
    // function and this line would show it.
    EXPECT_STREQ("ERR_add_error_data", crypto_wrapper_name(5));
    ASSERT_NE(nullptr, status.library_path);
    EXPECT_EQ(folder + "/libVTLcrypto_1_0_0_4.dll", status.library_path);
    // The message is written when the library fails to load, but not for a missing function.
    EXPECT_EQ(kUntouched, status.message);
    for (std::size_t index = 0; index < VtlCryptoIndexCount; ++index) {
        EXPECT_EQ(index < 9, crypto_wrapper_is_bound(index)) << crypto_wrapper_name(index);
    }
}

// A VTL_LIBPATH folder that others can write, or a library file in it that
// they can, is not loaded: the load fails as for a missing file. A copy of the
// variant that lacks a name tells a load (code 2) from a refusal (code 1).
TEST(LoaderTest, AVtlLibpathFileOthersCouldReplaceIsNotLoaded) {
    TempFolder temp;
    const std::string copy = ReadWholeFile(VariantDir("missing10") + "/libVTLcrypto_1_0_0_4.dll");
    ASSERT_FALSE(copy.empty());
    const struct {
        const char* name;
        mode_t folderMode;
        mode_t fileMode;
        int code;
    } kCases[] = {
        {"trusted", 0755, 0755, crypto_wrapper_function_missing},
        {"sticky shared folder", 01777, 0755, crypto_wrapper_library_not_loaded},
        {"folder its group can write", 0770, 0755, crypto_wrapper_library_not_loaded},
        {"file others can write", 0755, 0757, crypto_wrapper_library_not_loaded},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string folder = temp.file(c.name);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const std::string file = folder + "/libVTLcrypto_1_0_0_4.dll";
        temp.write(std::string(c.name) + "/libVTLcrypto_1_0_0_4.dll", copy);
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        crypto_wrapper_status status = SentinelStatus();
        {
            ScopedEnvironment environment({"VTL_LIBPATH=" + folder});
            crypto_wrapper_load(&status, 0);
        }
        EXPECT_EQ(c.code, status.code);
        ASSERT_NE(nullptr, status.library_path);
        EXPECT_EQ(file, status.library_path);
    }
    // The tests after this one find the library they expect.
    LoadLibraryForTest(0);
}

class PqueueSizeTest : public ::testing::TestWithParam<int> {};

// The FIPS library lacks pqueue_size, so the entry counts the item chain; the
// other library answers itself. Both must agree.
TEST_P(PqueueSizeTest, CountsTheItemsOfTheQueue) {
    const int fips = GetParam();
    LoadLibraryForTest(fips);
    EXPECT_EQ(fips == 0, crypto_wrapper_is_bound(VtlCryptoIndex_pqueue_size));
    pqueue queue = pqueue_new();
    ASSERT_NE(nullptr, queue);
    EXPECT_EQ(0, pqueue_size(queue));
    int payload[3] = {};
    for (unsigned char n = 0; n < 3; ++n) {
        // The priorities run 3, 2, 1, so each new item goes to the front of the queue. They have
        // to differ, because the queue refuses a second item with the same priority.
        unsigned char priority[8] = {0, 0, 0, 0, 0, 0, 0, static_cast<unsigned char>(3 - n)};
        // The item merely points at its payload, and pitem_free leaves that alone, so an array on
        // the stack will do.
        pitem* item = pitem_new(priority, &payload[n]);
        ASSERT_NE(nullptr, item);
        ASSERT_NE(nullptr, pqueue_insert(queue, item));
        EXPECT_EQ(n + 1, pqueue_size(queue));
    }
    pitem* first = pqueue_pop(queue);
    ASSERT_NE(nullptr, first);
    pitem_free(first);
    EXPECT_EQ(2, pqueue_size(queue));
    // pqueue_free releases the queue but not the items in it, so they are taken out first.
    while (pitem* item = pqueue_pop(queue)) {
        pitem_free(item);
    }
    EXPECT_EQ(0, pqueue_size(queue));
    pqueue_free(queue);
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, PqueueSizeTest, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param != 0 ? std::string("Fips") : std::string("Default");
                         });

TEST(ForwardingTest, BioSnprintfFormatsThroughTheVaListEntry) {
    LoadLibraryForTest(1);
    char buffer[32];
    // The result is the length without the NUL: 3 + 1 + 5 + 1 + 1 = 11.
    EXPECT_EQ(11, BIO_snprintf(buffer, sizeof buffer, "%s-%d-%c", "abc", 12345, 'z'));
    EXPECT_STREQ("abc-12345-z", buffer);
    char small[5];
    BIO_snprintf(small, sizeof small, "%s", "truncated");
    // Five bytes hold four characters and the NUL, so "truncated" is cut to "trun".
    EXPECT_EQ(std::string("trun"), std::string(small));
}

// Memory functions that record what the library allocates while on.
struct MemoryEvent {
    // 'm' for an allocation, 'r' for a reallocation, 'f' for a release.
    char op;
    // The address handed out, null for a release.
    void* result;
    std::uintptr_t old; // the address only: the block may be gone
    std::size_t size;
    char text[200]; // what a released block held
};
MemoryEvent g_events[1024];
// Counts all events while recording is on and may pass 1024; those beyond have no slot, so readers
// must cap the number.
std::atomic<int> g_eventCount{0};
std::atomic<bool> g_recording{false};

__attribute__((noinline)) void Record(char op, void* result, std::uintptr_t oldAddress,
                                      std::size_t size, const char* text) {
    if (!g_recording.load()) {
        return;
    }
    // fetch_add gives every caller a slot number of its own, even if threads allocate at the same
    // time.
    const int slot = g_eventCount.fetch_add(1);
    if (slot < 1024) {
        MemoryEvent& event = g_events[slot];
        event.op = op;
        event.result = result;
        event.old = oldAddress;
        event.size = size;
        event.text[0] = '\0';
        if (text != nullptr) {
            std::strncpy(event.text, text, sizeof event.text - 1);
            // strncpy adds no NUL when the text fills the space, so the last byte is set by hand;
            // at most 199 characters are kept.
            event.text[sizeof event.text - 1] = '\0';
        }
    }
}
void* RecordingMalloc(std::size_t size) {
    void* result = std::malloc(size);
    Record('m', result, 0, size, nullptr);
    return result;
}
void* RecordingRealloc(void* old, std::size_t size) {
    // Taken before the call, because the old pointer may no longer be used once realloc has
    // released its block.
    const std::uintptr_t oldAddress = reinterpret_cast<std::uintptr_t>(old);
    void* result = std::realloc(old, size);
    Record('r', result, oldAddress, size, nullptr);
    return result;
}
void RecordingFree(void* block) {
    // Recording comes before the release, since the text is copied out of the block.
    Record('f', nullptr, reinterpret_cast<std::uintptr_t>(block), 0,
           block != nullptr && g_recording.load() ? static_cast<const char*>(block) : nullptr);
    std::free(block);
}

// The library owns the attached text: it keeps the buffer, or copies and
// releases it at once.
std::string AttachedText(const std::vector<MemoryEvent>& chain) {
    // The chain must not be empty. If it ends in a release, the text saved at that moment is used;
    // otherwise the buffer is still held by the library and is read in place, which has to happen
    // before the error queue is cleared.
    if (chain.back().op == 'f') {
        return chain.back().text;
    }
    return static_cast<const char*>(chain.back().result);
}

class AddErrorDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadLibraryForTest(1);
        // Has to succeed before the library allocates for the first time, as it refuses new memory
        // functions after that; hence its place right behind the load.
        ASSERT_NE(0, CRYPTO_set_mem_functions(RecordingMalloc, RecordingRealloc, RecordingFree));
        ERR_clear_error();
        // ERR_add_error_data attaches its text to the latest error, so there must be one.
        ERR_put_error(ERR_LIB_USER, 0, 100, __FILE__, __LINE__);
    }
    void TearDown() override { ERR_clear_error(); }

    // The buffers of one call: the 81-byte allocation, each growth of it and
    // its release by the library, which takes the text over.
    std::vector<MemoryEvent> Run(const std::function<void()>& call) {
        // The counter is reset while recording is still off, so the events of the call start at
        // slot 0.
        g_eventCount = 0;
        g_recording = true;
        call();
        g_recording = false;
        std::vector<MemoryEvent> chain;
        const int count = std::min(g_eventCount.load(), 1024);
        for (int i = 0; i < count; ++i) {
            const MemoryEvent& event = g_events[i];
            // The chain starts at the first allocation of 81 bytes and then follows addresses: an
            // event joins if it resizes or releases the block that the previous one returned.
            // Allocations in between are passed over. For example, 81 bytes at A, A resized to B
            // and B resized to C give three events.
            if (chain.empty()
                    ? (event.op == 'm' && event.size == 81)
                    : ((event.op == 'r' || event.op == 'f') &&
                       event.old == reinterpret_cast<std::uintptr_t>(chain.back().result))) {
                chain.push_back(event);
            }
        }
        return chain;
    }
};

// The first buffer holds 80 characters and a NUL. The first text brings the length to 50 and fits.
// The second makes it 100, so the room grows to 100 + 20 and 121 bytes are requested. The third
// makes it 150, beyond 120, so 150 + 20 + 1 = 171 bytes follow.
TEST_F(AddErrorDataTest, GrowsTheBufferToTwentyBeyondEachOverflow) {
    const std::string a(50, 'a'), b(50, 'b'), c(50, 'c');
    const std::vector<MemoryEvent> chain =
        Run([&] { ERR_add_error_data(3, a.c_str(), b.c_str(), c.c_str()); });
    // A fourth event is allowed: the library may copy the text and release the buffer.
    ASSERT_GE(chain.size(), 3u);
    EXPECT_EQ('r', chain[1].op);
    EXPECT_EQ(121u, chain[1].size);
    EXPECT_EQ('r', chain[2].op);
    EXPECT_EQ(171u, chain[2].size);
    EXPECT_EQ(a + b + c, AttachedText(chain));
}

TEST_F(AddErrorDataTest, SkipsAbsentTextsAndKeepsTheFirstBufferWhenItFits) {
    // The count of 3 includes the null text, so the loop has to step over it and still reach
    // "two". The cast passes a pointer of the type that the variadic function reads.
    const std::vector<MemoryEvent> chain =
        Run([] { ERR_add_error_data(3, "one", static_cast<const char*>(nullptr), "two"); });
    ASSERT_GE(chain.size(), 1u);
    EXPECT_EQ('m', chain[0].op);
    // Six characters fit into the first 80, so no resize may occur; a second event can only be the
    // release.
    EXPECT_TRUE(chain.size() == 1 || chain[1].op == 'f');
    EXPECT_EQ("onetwo", AttachedText(chain));
}
} // namespace
