// VTL_FIPS_mode_set and its codes, and the faulty test builds.
#include <gtest/gtest.h>

#include <TravinBuildConfig.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "CryptoLibrary.h"

namespace {

// The tests pass 20 as the length and change byte 19, so the macro has to supply at least 20
// bytes.
const unsigned char kAccess[] = {TRAVIN_FIPS_ACCESS_VALUE_BYTES};

// Tells the test below which outcome to expect on this machine. It looks only for the file's
// presence in these folders; a module kept elsewhere counts as not installed.
bool FipsModuleInstalled() {
    struct stat info;
    for (const char* folder :
         {"/usr/lib/x86_64-linux-gnu/ossl-modules", "/usr/lib/i386-linux-gnu/ossl-modules",
          "/usr/lib/ossl-modules", "/usr/local/lib64/ossl-modules"}) {
        if (stat((std::string(folder) + "/fips.so").c_str(), &info) == 0) {
            return true;
        }
    }
    return false;
}

// Feeds wrong access values in both switching directions, because switching off must be guarded
// just as switching on is.
TEST(Fips, AccessValueIsChecked) {
    CryptoLibrary library(ShippedFolder(), kLibrary1);
    ASSERT_TRUE(library.loaded());
    CryptoApi& a = library.api;
    unsigned char wrong[sizeof kAccess];
    memcpy(wrong, kAccess, sizeof kAccess);
    // Flips one bit in the last of the 20 bytes, so a comparison that stopped a byte early would
    // accept the value and fail the test.
    wrong[19] ^= 1;
    struct Case {
        const char* what;
        const unsigned char* value;
        int length;
    };
    // The lengths 19 and 21 go with the right bytes, which shows that the length itself is
    // checked. The null value comes with the right length, so it can't be turned down on length
    // alone.
    for (const Case& c : {Case{"one bit off", wrong, 20}, Case{"short", kAccess, 19},
                          Case{"long", kAccess, 21}, Case{"none", nullptr, 20}}) {
        for (int onoff : {1, 0}) {
            EXPECT_EQ(a.VTL_FIPS_mode_set(onoff, c.value, c.length), 0) << c.what;
            // `ERR_get_error` removes what it returns. Reading 100 and then 0 proves that exactly
            // one error was queued, and it leaves the queue empty for the next case.
            EXPECT_EQ(a.ERR_get_error(), 100u) << c.what;
            EXPECT_EQ(a.ERR_get_error(), 0u) << c.what;
        }
    }
    EXPECT_EQ(a.FIPS_mode(), 0);
    EXPECT_NE(a.ERR_reason_error_string(100), nullptr);
}

TEST(Fips, WithoutAModuleSwitchingOnFailsSoftlyWith102) {
    CryptoLibrary library(ShippedFolder(), kLibrary1);
    ASSERT_TRUE(library.loaded());
    CryptoApi& a = library.api;
    a.OPENSSL_add_all_algorithms_noconf();
    const int on = a.VTL_FIPS_mode_set(1, kAccess, 20);
    // Both outcomes are valid and depend on the machine: with a module the switch must work,
    // without one it must fail with 102 and leave the mode at 0.
    if (FipsModuleInstalled()) {
        EXPECT_EQ(on, 1);
        EXPECT_EQ(a.FIPS_mode(), 1);
    } else {
        EXPECT_EQ(on, 0);
        EXPECT_EQ(a.ERR_get_error(), 102u);
        EXPECT_EQ(a.ERR_get_error(), 0u) << "nothing else queued";
        EXPECT_EQ(a.FIPS_mode(), 0);
        EXPECT_STREQ(a.ERR_reason_error_string(102),
                     "FIPS mode requested, no validated FIPS module in this build: the library "
                     "runs its standard "
                     "algorithms");
        // SHA-1 writes 20 bytes. A digest after the refused switch shows that the failure did not
        // disable the library.
        unsigned char digest[20];
        EXPECT_NE(a.SHA1(reinterpret_cast<const unsigned char*>("abc"), 3, digest), nullptr)
            << "still usable";
    }
    // Switching off succeeds whether or not switching on did. Libraries are not unloaded and
    // `dlopen` returns the one already loaded for the same path, so a mode left on would carry
    // over into later tests of this process.
    EXPECT_EQ(a.VTL_FIPS_mode_set(0, kAccess, 20), 1);
    EXPECT_EQ(a.FIPS_mode(), 0);
    EXPECT_EQ(a.ERR_get_error(), 0u);
}

// What switching on should give: the return value, the first queued error (0 for none) and the
// mode afterwards. `fips_on` expects 1, 0, 1; `fips101` expects 0, 101, 0.
struct VariantCase {
    const char* variant;
    int result;
    unsigned long code;
    int mode;
};

class FipsVariant : public testing::TestWithParam<VariantCase> {};

TEST_P(FipsVariant, SwitchesAsBuilt) {
    const VariantCase& c = GetParam();
    for (const char* file : {kLibrary1, kLibrary4}) {
        CryptoLibrary library(VariantFolder(c.variant), file);
        ASSERT_TRUE(library.loaded()) << library.path();
        CryptoApi& a = library.api;
        EXPECT_EQ(a.VTL_FIPS_mode_set(1, kAccess, 20), c.result);
        // Takes the error off the queue before the next call, so the code belongs to the switching
        // on. The switching off that follows must succeed even where switching on was refused.
        EXPECT_EQ(a.ERR_get_error(), c.code);
        EXPECT_EQ(a.FIPS_mode(), c.mode);
        EXPECT_EQ(a.VTL_FIPS_mode_set(0, kAccess, 20), 1);
        EXPECT_EQ(a.FIPS_mode(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, FipsVariant,
                         testing::Values(VariantCase{"fips102", 0, 102, 0},
                                         VariantCase{"fips101", 0, 101, 0},
                                         VariantCase{"fips_on", 1, 0, 1}),
                         [](const testing::TestParamInfo<VariantCase>& info) {
                             return std::string(info.param.variant);
                         });

// Both builds get the same three functions, so the different answers, 0 and 1, come from the
// builds and not from the arguments.
TEST(Variants, RefusesMemoryFunctions) {
    CryptoLibrary refusing(VariantFolder("refuse_mem"), kLibrary1);
    ASSERT_TRUE(refusing.loaded());
    EXPECT_EQ(refusing.api.CRYPTO_set_mem_functions(malloc, realloc, free), 0);
    CryptoLibrary shipped(ShippedFolder(), kLibrary1);
    EXPECT_EQ(shipped.api.CRYPTO_set_mem_functions(malloc, realloc, free), 1);
}

TEST(Variants, NeverSeededGeneratorCountsPolls) {
    CryptoLibrary library(VariantFolder("unseeded"), kLibrary1);
    ASSERT_TRUE(library.loaded());
    auto polls = reinterpret_cast<int (*)()>(library.symbol("VTL_test_rand_poll_count"));
    ASSERT_NE(polls, nullptr);
    // Loading alone must not poll. The count lives in the library, which stays loaded, so this
    // needs to be the first code in the process to poll this variant.
    EXPECT_EQ(polls(), 0);
    for (int round = 1; round <= 3; ++round) {
        // The status is asked before each poll and yet the count equals the round, so asking
        // doesn't count as a poll. It stays 0 after three polls: polling never seeds this build.
        EXPECT_EQ(library.api.RAND_status(), 0);
        library.api.RAND_poll();
        EXPECT_EQ(polls(), round);
    }
    EXPECT_EQ(library.api.RAND_status(), 0);
    CryptoLibrary shipped(ShippedFolder(), kLibrary4);
    EXPECT_EQ(shipped.symbol("VTL_test_rand_poll_count"), nullptr);
}

// A name that `dlsym` can't find leaves a null member in `CryptoApi` and loading goes on. The test
// checks that the gap is where it should be, that the neighbouring name still resolves and that a
// bound function still works.
TEST(Variants, MissingNameLibrariesStillWork) {
    struct Case {
        const char* variant;
        const char* missing;
        const char* before;
    };
    for (const Case& c : {Case{"missing10", "ASN1_BIT_STRING_new", "ASN1_BIT_STRING_get_bit"},
                          Case{"missing530", "d2i_OCSP_RESPID", "i2d_OCSP_RESPID"}}) {
        CryptoLibrary library(VariantFolder(c.variant), kLibrary4);
        ASSERT_TRUE(library.loaded()) << c.variant;
        EXPECT_EQ(library.symbol(c.missing), nullptr) << c.variant;
        EXPECT_NE(library.symbol(c.before), nullptr) << c.variant;
        unsigned char digest[20];
        EXPECT_NE(library.api.SHA1(reinterpret_cast<const unsigned char*>("abc"), 3, digest),
                  nullptr);
    }
}

} // namespace
