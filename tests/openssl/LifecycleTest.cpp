/*
 * Drives the OpenSSL library through initialisation, a switch between its two libraries, failures
 * and cleanup, with special builds taken from the folder that UseLibraryFolder names. The argument
 * of InitializeOpenSSL asks for FIPS mode and also picks the library: true goes with slot 0 of the
 * snapshot's arrays, false with slot 1. Results are read from such snapshots, and steps that leave
 * no trace there from logs that the build "recorded" writes. The expected counts start from zero,
 * so the tests rely on a process in which nothing was initialised before.
 */
#include "OpenSSLErrors.h"
#include "OpenSSLLifecycle.h"
#include "TestSupport.h"
#include "TlsInitialization.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

class LifecycleTest : public ::testing::Test {
protected:
    // Nothing is initialised here, so a test that needs a special build can still name another
    // folder before its first call.
    void SetUp() override { UseLibraryFolder(LibraryDir()); }
};

TEST_F(LifecycleTest, CheckBeforeInitialisationThrows) {
    EXPECT_THROW(CheckOpenSSLInitialized(), OpenSSLNotInitialized);
}

// Debian ships no FIPS module: our library accepts the request with code 102
// and runs its standard algorithms, so FIPS mode stays off and each call with
// FIPS mode requested finds it in disagreement and initialises again.
TEST_F(LifecycleTest, WithoutAFipsModuleTheAcceptedCodeLetsInitialisationSucceed) {
    InitializeOpenSSL(true);
    EXPECT_NO_THROW(CheckOpenSSLInitialized());
    EXPECT_EQ(0, FIPS_mode());
    // ERR_get_error takes the oldest entry off the queue and gives 0 when there is none, so the
    // accepted code was not left behind for a later caller to take for its own error.
    EXPECT_EQ(0UL, ERR_get_error());
    EXPECT_EQ(1, GetOpenSSLLifecycleSnapshot().fullInitializations);
    // Kept to show that the second round goes on with the same lock table instead of making a new
    // one.
    const void* table = GetOpenSSLLifecycleSnapshot().lockTableInUse;

    // Again: cleaned up and initialised once more, without handing over the
    // memory functions a second time (the library would refuse them now).
    InitializeOpenSSL(true);
    EXPECT_EQ(2, GetOpenSSLLifecycleSnapshot().fullInitializations);
    EXPECT_EQ(table, GetOpenSSLLifecycleSnapshot().lockTableInUse);
    EXPECT_NO_THROW(CheckOpenSSLInitialized());
}

TEST_F(LifecycleTest, InitialisesOnceWithFipsModeOn) {
    UseLibraryFolder(VariantDir("fips_on"));
    InitializeOpenSSL(true);
    EXPECT_NO_THROW(CheckOpenSSLInitialized());
    EXPECT_NE(0, FIPS_mode());
    OpenSSLLifecycleSnapshot first = GetOpenSSLLifecycleSnapshot();
    EXPECT_TRUE(first.initialized);
    EXPECT_EQ(1, first.fullInitializations);
    // The request for FIPS mode touched slot 0 alone; slot 1 stays empty until a call with false.
    EXPECT_TRUE(first.initializedBefore[0]);
    EXPECT_FALSE(first.initializedBefore[1]);
    ASSERT_NE(nullptr, first.lockTables[0]);
    EXPECT_EQ(first.lockTables[0], first.lockTableInUse);
    EXPECT_EQ(nullptr, first.lockTables[1]);

    // A second call finds FIPS mode on and does nothing more.
    InitializeOpenSSL(true);
    OpenSSLLifecycleSnapshot second = GetOpenSSLLifecycleSnapshot();
    EXPECT_EQ(1, second.fullInitializations);
    EXPECT_EQ(first.lockTableInUse, second.lockTableInUse);
    EXPECT_NE(0, FIPS_mode());
}

TEST_F(LifecycleTest, SwitchingLibrariesKeepsEachFilesStateAcrossTheSwitch) {
    UseLibraryFolder(VariantDir("fips_on"));
    InitializeOpenSSL(true);
    const OpenSSLLifecycleSnapshot fips = GetOpenSSLLifecycleSnapshot();

    // The folder stays the same; the argument alone moves to the other library, and that takes a
    // second full initialisation.
    InitializeOpenSSL(false);
    const OpenSSLLifecycleSnapshot plain = GetOpenSSLLifecycleSnapshot();
    EXPECT_EQ(0, FIPS_mode());
    EXPECT_EQ(2, plain.fullInitializations);
    EXPECT_TRUE(plain.initializedBefore[1]);
    ASSERT_NE(nullptr, plain.lockTables[1]);
    EXPECT_EQ(plain.lockTables[1], plain.lockTableInUse);
    // The table of the library left behind must survive, because the way back below takes it into
    // use again.
    EXPECT_EQ(fips.lockTables[0], plain.lockTables[0]);
    // This function is bound with the second library and not with the first, so it tells which of
    // them the wrapper is on.
    EXPECT_TRUE(crypto_wrapper_is_bound(VtlCryptoIndex_pqueue_size));

    // Back again: the library refuses memory functions once it has allocated,
    // so this succeeds only if they are not handed over again.
    InitializeOpenSSL(true);
    const OpenSSLLifecycleSnapshot again = GetOpenSSLLifecycleSnapshot();
    EXPECT_NE(0, FIPS_mode());
    EXPECT_EQ(3, again.fullInitializations);
    EXPECT_EQ(fips.lockTables[0], again.lockTableInUse);
    EXPECT_EQ(plain.lockTables[1], again.lockTables[1]);
    EXPECT_FALSE(crypto_wrapper_is_bound(VtlCryptoIndex_pqueue_size));
    EXPECT_NO_THROW(CheckOpenSSLInitialized());
}

TEST_F(LifecycleTest, AMissingLibraryFailsAndTheNextCallTriesAgain) {
    // With no library in the folder the load itself fails, before a function could be looked up.
    TempFolder empty;
    UseLibraryFolder(empty.path());
    try {
        InitializeOpenSSL(true);
        FAIL() << "no exception";
    } catch (const Crypto_wrapper_load_library_Failed& e) {
        EXPECT_EQ("Dynamic library failed to load (" + empty.path() +
                      "/libVTLcrypto_1_0_0_1.dll): LoadLibrary failed.",
                  std::string(e.what()));
    }
    EXPECT_FALSE(GetOpenSSLLifecycleSnapshot().initialized);
    EXPECT_THROW(CheckOpenSSLInitialized(), OpenSSLNotInitialized);

    // The failure must not stick: once the folder holds the library, the same call goes through.
    UseLibraryFolder(LibraryDir());
    InitializeOpenSSL(true);
    EXPECT_NO_THROW(CheckOpenSSLInitialized());
}

TEST_F(LifecycleTest, AMissingFunctionFailsWithItsName) {
    UseLibraryFolder(VariantDir("missing10"));
    try {
        InitializeOpenSSL(true);
        FAIL() << "no exception";
    } catch (const Crypto_wrapper_load_function_Failed& e) {
        // Names are counted from 0, so index 9 is the tenth, the one this build lacks.
        EXPECT_EQ(crypto_wrapper_name(9), e.function_name);
        EXPECT_EQ(std::string("Failed to load crypto function '") + crypto_wrapper_name(9) +
                      "' from library '" + VariantDir("missing10") + "/libVTLcrypto_1_0_0_1.dll'.",
                  std::string(e.what()));
    }
    EXPECT_THROW(CheckOpenSSLInitialized(), OpenSSLNotInitialized);
}

TEST_F(LifecycleTest, RefusedMemoryFunctionsLeaveTheLibraryUninitialised) {
    UseLibraryFolder(VariantDir("refuse_mem"));
    EXPECT_THROW(InitializeOpenSSL(true), CRYPTO_set_mem_functions_Failed);
    // The memory functions are handed over as the first step, so a refusal leaves slot 0 unmarked,
    // without a lock table, and the initialisation uncounted.
    const OpenSSLLifecycleSnapshot state = GetOpenSSLLifecycleSnapshot();
    EXPECT_FALSE(state.initialized);
    EXPECT_FALSE(state.initializedBefore[0]);
    EXPECT_EQ(nullptr, state.lockTables[0]);
    EXPECT_EQ(0, state.fullInitializations);
    EXPECT_THROW(CheckOpenSSLInitialized(), OpenSSLNotInitialized);
}

TEST_F(LifecycleTest, FipsFailureWithTheAcceptedCodeIsNoFailure) {
    UseLibraryFolder(VariantDir("fips102"));
    EXPECT_NO_THROW(InitializeOpenSSL(true));
    EXPECT_NO_THROW(CheckOpenSSLInitialized());
    // The accepted code has been taken from the queue.
    EXPECT_EQ(0UL, ERR_get_error());
}

TEST_F(LifecycleTest, FipsFailureWithAnotherCodeSwitchesFipsOffAndThrows) {
    UseLibraryFolder(VariantDir("fips101"));
    // FIPS mode is set after the other steps. The exception therefore leaves a library that is
    // ready for use, which is why the check below passes and the count is 1.
    EXPECT_THROW(InitializeOpenSSL(true), VTL_FIPS_mode_set_Failed);
    EXPECT_EQ(0, FIPS_mode());
    // The library itself is fully initialised.
    EXPECT_NO_THROW(CheckOpenSSLInitialized());
    EXPECT_EQ(1, GetOpenSSLLifecycleSnapshot().fullInitializations);

    // The next call finds the mode in disagreement and starts over.
    EXPECT_THROW(InitializeOpenSSL(true), VTL_FIPS_mode_set_Failed);
    EXPECT_EQ(2, GetOpenSSLLifecycleSnapshot().fullInitializations);
}

TEST_F(LifecycleTest, AGeneratorThatNeverSeedsIsPolledThreeTimes) {
    UseLibraryFolder(VariantDir("unseeded"));
    InitializeOpenSSL(true);
    // A generator that stays unseeded is no error here; the initialisation gives up polling and
    // succeeds.
    EXPECT_NO_THROW(CheckOpenSSLInitialized());
    // The path comes from the wrapper, so that the counter read is that of the library just
    // initialised. Another copy would have a counter of its own.
    HMODULE library = LoadLibraryA(crypto_wrapper_library_path());
    ASSERT_NE(nullptr, library);
    // The step through void (*)(void) is the usual way to change a function pointer's type without
    // a compiler warning. The final type must match the real function, since the call goes by it.
    auto pollCount = reinterpret_cast<int (*)(void)>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(library, "VTL_test_rand_poll_count")));
    ASSERT_NE(nullptr, pollCount);
    EXPECT_EQ(3, pollCount());
}

TEST_F(LifecycleTest, TwoThreadsInitialisingAtOnceInitialiseOnce) {
    // This build is needed because its FIPS mode comes on: a thread that arrives later finds the
    // mode as requested and does nothing. Were the mode to stay off, each of the four calls would
    // initialise again.
    UseLibraryFolder(VariantDir("fips_on"));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&failures] {
            // An exception that leaves a thread's function ends the whole process, so it is
            // counted here and judged after the joins.
            try {
                InitializeOpenSSL(true);
                CheckOpenSSLInitialized();
            } catch (...) {
                ++failures;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(1, GetOpenSSLLifecycleSnapshot().fullInitializations);
}

TEST_F(LifecycleTest, TheTlsInitialisationRegistersItsNamesAndTexts) {
    InitializeOpenSSL(true);
    for (const char* digest : {"ssl2-md5", "ssl3-md5", "ssl3-sha1", "MD5", "SHA1", "SHA256"}) {
        EXPECT_NE(nullptr, EVP_get_digestbyname(digest)) << digest;
    }
    // The same pointer shows that the ssl3 name is an alias of the registered digest and not a
    // second one.
    EXPECT_EQ(EVP_get_digestbyname("MD5"), EVP_get_digestbyname("ssl3-md5"));
    EXPECT_EQ(EVP_get_digestbyname("SHA1"), EVP_get_digestbyname("ssl3-sha1"));
    for (const char* cipher : {"AES-128-CBC", "AES-256-CBC", "DES-EDE3-CBC"}) {
        EXPECT_NE(nullptr, EVP_get_cipherbyname(cipher)) << cipher;
        EXPECT_EQ(EVP_get_cipherbyname(cipher), TlsCipherMethod(cipher)) << cipher;
    }
    EXPECT_EQ(EVP_get_digestbyname("SHA1"), TlsDigestMethod("SHA1"));
    // Reason texts are looked up by library and reason alone, so the function part can be 0.
    const char* reason = ERR_reason_error_string(ERR_PACK(ERR_LIB_SSL, 0, 181));
    ASSERT_NE(nullptr, reason);
    EXPECT_STREQ("no ciphers available", reason);
}

TEST_F(LifecycleTest, ALockTakenTwiceByOneThreadIsFreedByOneUnlock) {
    InitializeOpenSSL(true);
    // The second take does not wait, although the thread already holds the lock, and takes are not
    // counted: the one unlock below releases both.
    OpenSSLLockingCallback(CRYPTO_LOCK | CRYPTO_WRITE, CRYPTO_LOCK_X509, __FILE__, __LINE__);
    OpenSSLLockingCallback(CRYPTO_LOCK | CRYPTO_READ, CRYPTO_LOCK_X509, __FILE__, __LINE__);
    OpenSSLLockingCallback(CRYPTO_UNLOCK | CRYPTO_READ, CRYPTO_LOCK_X509, __FILE__, __LINE__);
    // Another thread can take the lock now (it would wait forever otherwise).
    std::thread other([] {
        OpenSSLLockingCallback(CRYPTO_LOCK, CRYPTO_LOCK_X509, __FILE__, __LINE__);
        OpenSSLLockingCallback(CRYPTO_UNLOCK, CRYPTO_LOCK_X509, __FILE__, __LINE__);
    });
    other.join();
    // Unlocking a free lock does nothing.
    OpenSSLLockingCallback(CRYPTO_UNLOCK, CRYPTO_LOCK_X509, __FILE__, __LINE__);
}

TEST_F(LifecycleTest, TheLockTableSerialisesReferenceCountsAcrossThreads) {
    InitializeOpenSSL(true);
    int counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&counter] {
            for (int n = 0; n < 1000; ++n) {
                // The counter is a plain int, so the additions are kept apart only by the lock
                // that the library takes through the callback. Without it some would be lost.
                CRYPTO_add_lock(&counter, 1, CRYPTO_LOCK_RSA, __FILE__, __LINE__);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Adding 0 returns the value as it stands: 4 threads times 1000 additions.
    EXPECT_EQ(4000, CRYPTO_add_lock(&counter, 0, CRYPTO_LOCK_RSA, __FILE__, __LINE__));
}

TEST_F(LifecycleTest, TheThreadIdCallbackGivesTheSystemThreadId) {
    EXPECT_EQ(static_cast<unsigned long>(GetCurrentThreadId()), OpenSSLThreadIdCallback());
    unsigned long other = 0;
    // The join ends the thread before other is read. This thread is still running, so its id
    // cannot have been given to the other one.
    std::thread([&other] { other = OpenSSLThreadIdCallback(); }).join();
    EXPECT_NE(OpenSSLThreadIdCallback(), other);
}

// Each full initialisation registers the cleanup once more; at exit they run
// on the library bound then.
TEST_F(LifecycleTest, ExitAfterASwitchRunsTheRegisteredCleanups) {
    // The block runs in a child process, so its exit handlers act on the child's library and a
    // crash in them shows as a wrong exit status. Status 0 also needs the count of two
    // initialisations.
    EXPECT_EXIT(
        {
            UseLibraryFolder(VariantDir("fips_on"));
            InitializeOpenSSL(true);
            InitializeOpenSSL(false);
            std::exit(GetOpenSSLLifecycleSnapshot().fullInitializations == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LifecycleTest, CleanupBeforeAnyLoadDoesNothing) {
    // SetUp has named a folder but nothing is loaded, so the cleanup must return without calling
    // into a library.
    CleanupOpenSSL();
    EXPECT_THROW(CheckOpenSSLInitialized(), OpenSSLNotInitialized);
}

// The steps whose effect no state shows, seen as the calls that the library
// build "recorded" writes to the log that VTL_TEST_CALL_LOG names.
class RecordedLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        UseLibraryFolder(VariantDir("recorded"));
        ::setenv("VTL_TEST_CALL_LOG", m_folder.file("calls").c_str(), 1);
    }
    // Clears the variables that single tests set as well, so that none of them reaches a later
    // test in the same process.
    void TearDown() override {
        ::unsetenv("VTL_TEST_CALL_LOG");
        ::unsetenv("VTL_TEST_FIPS_CODE");
        ::unsetenv("VTL_TEST_FIPS_INITIALLY_ON");
    }
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        const std::string text = ReadWholeFile(m_folder.file("calls"));
        // A call counts once its line is ended: "a\nb\n" gives a and b, while text after the last
        // line break is left out. An empty log gives no calls.
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            calls.push_back(text.substr(start, end - start));
        }
        return calls;
    }

    TempFolder m_folder;
};

TEST_F(RecordedLifecycle, FailedFipsSwitchAsksOnceMoreToSwitchOff) {
    ::setenv("VTL_TEST_FIPS_CODE", "101", 1);
    EXPECT_THROW(InitializeOpenSSL(true), VTL_FIPS_mode_set_Failed);
    // The mode is switched off although switching it on had failed, so a half-made change cannot
    // stay behind.
    EXPECT_EQ((std::vector<std::string>{"VTL_FIPS_mode_set 1", "VTL_FIPS_mode_set 0"}), Calls());
}

TEST_F(RecordedLifecycle, SwitchingFipsOffResetsTheRandomMethod) {
    ::setenv("VTL_TEST_FIPS_INITIALLY_ON", "1", 1);
    // The library starts with FIPS mode on, so a request for false finds a disagreement and
    // switches it off; the random method is reset after that.
    InitializeOpenSSL(false);
    EXPECT_EQ(0, FIPS_mode());
    EXPECT_EQ((std::vector<std::string>{"VTL_FIPS_mode_set 0", "RAND_set_rand_method default"}),
              Calls());
}

// The cleanup runs when the process ends, once per full initialisation.
TEST_F(RecordedLifecycle, CleanupRunsAtExitOncePerFullInitialisation) {
    ::setenv("VTL_TEST_FIPS_INITIALLY_ON", "1", 1);
    // The cleanup hangs on the end of a process, so a child does the work and ends, and the parent
    // waits for it before reading the log.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 0;
        try {
            InitializeOpenSSL(true); // FIPS mode found on: one full initialisation
            InitializeOpenSSL(true); // nothing more
        } catch (...) {
            // Told apart from 0, so that an exception in the child fails the parent's check below.
            status = 3;
        }
        // std::exit runs the registered cleanups, which _exit would skip. It also keeps the child
        // from going on with the parent's tests.
        std::exit(status);
    }
    int status = -1;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(std::vector<std::string>{"EVP_cleanup"}, Calls());
}

// Every lifecycle call, in order, as the build "recorded" logs them to the
// file that VTL_TEST_LIFECYCLE_LOG names; each case runs in a process of its
// own, so that the cleanup at its exit is seen too. Calls repeated in a row
// count once (how many ciphers and digests a build adds varies).
TEST(RecordedLifecycleOrder, EveryStepRunsInItsPlace) {
    const std::vector<std::string> initialisation = {
        "CRYPTO_set_mem_functions", "CRYPTO_num_locks",        "CRYPTO_set_locking_callback",
        "CRYPTO_set_id_callback",   "ERR_load_strings",        "EVP_add_cipher",
        "EVP_add_digest",           "ERR_load_crypto_strings", "OPENSSL_add_all_algorithms_noconf"};
    const std::vector<std::string> cleanup = {"EVP_cleanup", "ERR_remove_state", "ERR_free_strings",
                                              "CRYPTO_cleanup_all_ex_data"};
    // Strings the parts together in the order given; a part may appear more than once, as the
    // cleanup does in the last case.
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    // Each case gives the environment, the request and the calls expected. Unseeded, status and
    // poll alternate three times and no status follows the last poll; since they alternate,
    // merging repeats leaves the six entries. In the last case the second call asks for FIPS mode,
    // and code 102 is accepted, so no "VTL_FIPS_mode_set 0" follows.
    const struct {
        const char* name;
        const char* variable; // set to "1" for the case, or null
        const char* value;
        bool fips;
        std::vector<std::string> calls;
        bool switched = false; // the other library is initialised after the first
    } cases[] = {
        {"seeded", nullptr, nullptr, false,
         join({initialisation, {"RAND_status", "FIPS_mode"}, cleanup})},
        {"three seeding rounds", "VTL_TEST_UNSEEDED", "1", false,
         join({initialisation,
               {"RAND_status", "RAND_poll", "RAND_status", "RAND_poll", "RAND_status", "RAND_poll",
                "FIPS_mode"},
               cleanup})},
        {"FIPS refused", "VTL_TEST_FIPS_CODE", "101", true,
         join({initialisation,
               {"RAND_status", "FIPS_mode", "VTL_FIPS_mode_set 1", "VTL_FIPS_mode_set 0"},
               cleanup})},
        {"FIPS switched off", "VTL_TEST_FIPS_INITIALLY_ON", "1", false,
         join({initialisation,
               {"RAND_status", "FIPS_mode", "VTL_FIPS_mode_set 0", "RAND_set_rand_method"},
               cleanup})},
        // The first library is cleaned up before the second is initialised;
        // at exit both registered cleanups run on the library bound then.
        {"library switched", "VTL_TEST_FIPS_CODE", "102", false,
         join({initialisation,
               {"RAND_status", "FIPS_mode"},
               cleanup,
               initialisation,
               {"RAND_status", "FIPS_mode", "VTL_FIPS_mode_set 1"},
               cleanup,
               cleanup}),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string log = folder.file("lifecycle");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The variables are set after the fork, so they end with the child and the next case
        // starts without them.
        if (child == 0) {
            ::setenv("VTL_TEST_LIFECYCLE_LOG", log.c_str(), 1);
            if (c.variable != nullptr) {
                ::setenv(c.variable, c.value, 1);
            }
            UseLibraryFolder(VariantDir("recorded"));
            // The case "FIPS refused" throws by design. The child must still reach std::exit for
            // its cleanup to be logged, and the log alone is judged.
            try {
                InitializeOpenSSL(c.fips);
                if (c.switched) {
                    InitializeOpenSSL(!c.fips);
                }
            } catch (...) {
            }
            std::exit(0);
        }
        int status = -1;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        // False if a signal killed the child, for instance in a cleanup at exit; the log would
        // then be cut short.
        ASSERT_TRUE(WIFEXITED(status));
        std::vector<std::string> calls;
        const std::string text = ReadWholeFile(log);
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string call = text.substr(start, end - start);
            // Compared with the last entry kept, so neighbours merge but a later return of the
            // same call stays: two cleanups in a row remain eight entries.
            if (calls.empty() || calls.back() != call) {
                calls.push_back(call);
            }
        }
        EXPECT_EQ(c.calls, calls);
    }
}

} // namespace
