// The libraries export exactly the names of the binding list.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "CryptoLibrary.h"

namespace {

// The names of one kind, in binding order.
std::vector<std::string> NamesOf(VtlCryptoKind kind) {
    // The table is walked front to back, so the result keeps the table's order. Every position
    // counted elsewhere, such as `omitted` or `names[9]`, depends on that.
    std::vector<std::string> names;
    for (const VtlCryptoBinding& binding : kVtlCryptoBindings) {
        if (binding.kind == kind) {
            names.emplace_back(binding.name);
        }
    }
    return names;
}

// The names that both libraries export.
const std::vector<std::string>& ListNames() {
    // Built on the first call and kept until the process ends, so the reference handed out stays
    // valid and later calls cost nothing.
    static const std::vector<std::string> names = NamesOf(VtlCryptoKind::required);
    return names;
}

// The dynamic symbols a library defines, besides its version node.
std::set<std::string> DefinedSymbols(const std::string& path) {
    std::set<std::string> symbols;
    // `-D` reads the dynamic symbol table and `--defined-only` leaves out what the library merely
    // imports. Each line then holds an address, a type letter and a name.
    const std::string command = "nm -D --defined-only '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        // When the command can't be started the set is empty. The caller compares it with a list
        // that is never empty, so this shows as a failed test and not as a silent pass.
        return symbols;
    }
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        // Each width in the format is one less than its buffer (63 of 64, 7 of 8, 399 of 400),
        // which leaves room for the terminator. A line without three fields is skipped.
        char address[64], type[8], name[400];
        if (sscanf(line, "%63s %7s %399s", address, type, name) != 3) {
            continue;
        }
        std::string symbol = name;
        // Cuts a version suffix, so `SHA1@@NODE` becomes `SHA1`. Without an `@`, `find` gives
        // `npos` and `substr` keeps the whole name. The version node is itself listed as an
        // absolute symbol, type `A`, and is dropped by the next test.
        symbol = symbol.substr(0, symbol.find('@'));
        if (std::string(type) != "A") {
            symbols.insert(symbol);
        }
    }
    pclose(pipe);
    return symbols;
}

// One build to check. `omitted` counts within the required names only, and `extra` holds names the
// build exports beyond the binding list.
struct LibraryCase {
    const char* folder; // "" for the shipped libraries
    const char* file;
    int omitted; // 1-based position of the name left out, 0 for none
    std::vector<std::string> extra;
};

std::set<std::string> Expected(const LibraryCase& c) {
    std::set<std::string> expected;
    for (size_t i = 0; i < ListNames().size(); ++i) {
        // `omitted` is 1-based and `i` is 0-based: 10 skips index 9, while 0 matches no index and
        // so leaves out nothing.
        if (static_cast<int>(i) + 1 != c.omitted) {
            expected.insert(ListNames()[i]);
        }
    }
    // The optional names belong to the second library alone; for the first one they must stay out
    // of the set, or an exact comparison would fail.
    if (std::string(c.file) == kLibrary4) {
        for (const std::string& name : NamesOf(VtlCryptoKind::optional)) {
            expected.insert(name);
        }
    }
    expected.insert(c.extra.begin(), c.extra.end());
    return expected;
}

class LibraryExports : public testing::TestWithParam<LibraryCase> {};

// Looks at the exports from two sides. The set comparison through `nm` finds surplus names as well
// as absent ones. The `dlsym` lookups then show what a caller gets at run time; they also search
// the library's dependencies, so a name left out must not turn up there either.
TEST_P(LibraryExports, ExportExactlyTheListedNames) {
    const LibraryCase& c = GetParam();
    const std::string folder = *c.folder ? VariantFolder(c.folder) : ShippedFolder();
    CryptoLibrary library(folder, c.file);
    ASSERT_TRUE(library.loaded()) << library.path() << ": " << dlerror();

    const std::set<std::string> expected = Expected(c);
    EXPECT_EQ(DefinedSymbols(library.path()), expected);
    for (const std::string& name : ListNames()) {
        EXPECT_EQ(library.symbol(name.c_str()) != nullptr, expected.count(name) == 1) << name;
    }
    EXPECT_EQ(library.symbol("pqueue_size") != nullptr, std::string(c.file) == kLibrary4);
    EXPECT_NE(library.symbol("VTL_FIPS_mode_set"), nullptr);
}

// Added to the expected set for the variants only. The shipped cases pass an empty list, so a test
// hook that slipped into a shipped library would fail the exact comparison.
const std::vector<std::string> kTestExports = {"VTL_test_o3_missing_count"};

INSTANTIATE_TEST_SUITE_P(
    Builds, LibraryExports,
    testing::Values(LibraryCase{"", kLibrary1, 0, {}}, LibraryCase{"", kLibrary4, 0, {}},
                    LibraryCase{"missing10", kLibrary1, 10, kTestExports},
                    LibraryCase{"missing10", kLibrary4, 10, kTestExports},
                    LibraryCase{"missing530", kLibrary1, 530, kTestExports},
                    LibraryCase{"missing530", kLibrary4, 530, kTestExports},
                    LibraryCase{"refuse_mem", kLibrary4, 0, kTestExports},
                    LibraryCase{"fips102", kLibrary1, 0, kTestExports},
                    LibraryCase{"fips101", kLibrary1, 0, kTestExports},
                    LibraryCase{"fips_on", kLibrary1, 0, kTestExports},
                    LibraryCase{"unseeded",
                                kLibrary1,
                                0,
                                {"VTL_test_o3_missing_count", "VTL_test_rand_poll_count"}}),
    [](const testing::TestParamInfo<LibraryCase>& info) {
        // Test names may hold only letters, digits and underscores and must be unique. The five
        // characters starting nine from the end are `0_0_1` or `0_0_4`, which stops short of the
        // dot of `.dll`; a full name reads `missing10_0_0_1`.
        const std::string file = info.param.file;
        return std::string(*info.param.folder ? info.param.folder : "shipped") + "_" +
               file.substr(file.size() - 9, 5);
    });

TEST(BindingList, HoldsTheNamesInBindingOrder) {
    const std::vector<std::string>& names = ListNames();
    // Asserted, not just expected, because the iterator arithmetic and `names[9]` below need a
    // list of this length.
    ASSERT_EQ(names.size(), 531u);
    ASSERT_EQ(VtlCryptoCount(VtlCryptoKind::required), names.size());
    // The optional names follow the required ones.
    EXPECT_EQ(NamesOf(VtlCryptoKind::optional), std::vector<std::string>{"pqueue_size"});
    EXPECT_EQ(std::string(kVtlCryptoBindings[VtlCryptoIndexCount - 1].name), "pqueue_size");
    const std::vector<std::string> first = {"sk_set_cmp_func", "BIO_vprintf",
                                            "BIO_printf",      "BIO_vsnprintf",
                                            "BIO_snprintf",    "ERR_add_error_data"};
    // The last four of 531 names sit at indexes 527 to 530. Position 530, the one `missing530`
    // leaves out, is therefore index 529, `d2i_OCSP_RESPID`.
    const std::vector<std::string> last = {"PKCS7_ATTR_SIGN_it", "i2d_OCSP_RESPID",
                                           "d2i_OCSP_RESPID", "OCSP_RESPID_free"};
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6), first);
    EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()), last);
    // Index 9 is position 10, the name that `missing10` leaves out. If the order changes, the
    // variants and their expectations no longer fit together.
    EXPECT_EQ(names[9], "ASN1_BIT_STRING_new");
    // A set drops duplicates, so equal sizes prove that each name occurs once.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size())
        << "no name twice";
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).count("pqueue_size"), 0u);
}

// Every name at its index, against the list written down in the fixture.
TEST(BindingList, EveryNameStandsAtItsIndex) {
    std::ifstream file(std::string(VTL_CRYPTO_FIXTURES) + "/binding-order.txt");
    ASSERT_TRUE(file.is_open());
    std::vector<std::string> expected;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line[0] != '#') {
            expected.push_back(line);
        }
    }
    // Stops the test on a length mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(VtlCryptoIndexCount));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(kVtlCryptoBindings[i].name, expected[i]) << "index " << i;
    }
}

// The counter is a test export that the shipped libraries lack, so a variant has to answer for it.
// It is not in the binding list either, hence the lookup by name and the cast, whose signature
// must match the exported function.
TEST(BindingList, EveryOpenSsl3FunctionIsBound) {
    CryptoLibrary library(VariantFolder("missing10"), kLibrary4);
    ASSERT_TRUE(library.loaded());
    auto missing = reinterpret_cast<int (*)()>(library.symbol("VTL_test_o3_missing_count"));
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing(), 0);
}

} // namespace
