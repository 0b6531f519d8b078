// The one-time preparation, each case in a fresh process of its own.

#include "CryptoFailureReport.h"
#include "CryptoOperations.h"
#include "CryptoPreamble.h"
#include "CryptoTestSupport.h"
#include "CryptoWrapper.h"
#include "OpenSSLErrors.h"
#include "OpenSSLLifecycle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <vector>

using namespace crypto_test;

namespace {

using Lines = std::vector<std::string>;

// Collects what went wrong inside the child process.
class Findings {
public:
    // Records a failure and carries on, so one child run can report several. Each entry ends in a
    // newline, so even an empty description leaves the text non-empty and fails the run.
    void expect(bool condition, const std::string& what) {
        if (!condition) {
            m_text += what + "\n";
        }
    }
    // Both values must deduce the same T, which is why calls that mix a literal with a string name
    // the type as equal<std::string>. The values are not printed here, so callers put the actual
    // one into the description.
    template <class T> void equal(const T& expected, const T& actual, const std::string& what) {
        expect(expected == actual, what);
    }
    // Turns the findings into the exit code that the parent checks: 0 for none, otherwise 1. _Exit
    // skips static destructors and atexit handlers, so these cannot change the result, and the
    // flush comes first because _Exit need not do it.
    [[noreturn]] void finish() {
        std::fputs(m_text.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(m_text.empty() ? 0 : 1);
    }

private:
    std::string m_text;
};

// The brackets keep line boundaries and empty lines visible in a message: the lines "a" and ""
// come out as "[a][]".
std::string Join(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "[" + line + "]";
    }
    return text;
}

// getenv returns null for an unset variable, from which no string may be built; the marker also
// tells unset from empty.
std::string Path() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "(absent)";
}

// Runs scenario in a new process started from the test program.
void InFreshProcess(const std::function<void(Findings&)>& scenario) {
    // This style starts the test program again for the child instead of only forking, so the
    // scenario does not inherit a preparation that an earlier test made in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The scenario returns before finish runs, so its sandbox and line capture are already
    // destroyed when the child exits. An exception that escapes the scenario skips finish: the
    // test fails, but the findings gathered so far are not printed.
    EXPECT_EXIT(
        {
            Findings findings;
            scenario(findings);
            findings.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Preparation, AppendsTheClientFolderOnceAndInitialisesOnce) {
    InFreshProcess([](Findings& f) {
        CryptoSandbox sandbox;
        const std::string folder = sandbox.dir().file("client");
        SetRegistryString(kClientKey, "QuellonClientFolder", folder);
        ::setenv("PATH", "/usr/bin;/bin", 1);
        DebugLines lines;
        // Must come before the first digest, since that call does the preparation.
        f.expect(!IsCryptoPrepared(), "prepared before any operation");
        std::string digest;
        Sha1HexDigest("abc", digest);
        f.equal<std::string>("a9993e364706816aba3e25717850c26c9cd0d89d", digest, "digest");
        f.equal<std::string>("/usr/bin;/bin;" + folder, Path(), "PATH after the first: " + Path());
        f.expect(IsCryptoPrepared(), "not prepared after the first operation");
        Sha1HexDigest("abc", digest);
        std::string message;
        EncryptWithCert("x", "no cert", message);
        // Two more operations have run by now, a digest and an encryption. Had either repeated the
        // preparation, PATH would end in the client folder twice.
        f.equal<std::string>("/usr/bin;/bin;" + folder, Path(), "PATH after more: " + Path());
        const Lines got = lines.take();
        // The lines are taken only here, so the encryption's line coming first shows that the
        // preparation and both digests wrote none. The emptiness check has to precede the index.
        f.expect(!got.empty() &&
                     got[0] == "[EncryptWithCert] After CreateStack and Cipher assignment",
                 "lines: " + Join(got));
    });
}

TEST(Preparation, MissingClientFolderIsReportedAndTheLibraryStillLoads) {
    InFreshProcess([](Findings& f) {
        CryptoSandbox sandbox;
        ::setenv("PATH", "/usr/bin", 1);
        DebugLines lines;
        std::string digest;
        Sha1HexDigest("", digest);
        f.equal<std::string>("da39a3ee5e6b4b0d3255bfef95601890afd80709", digest, "digest");
        // Taking the lines also clears them, so the later take sees only what the second digest
        // wrote.
        f.equal(Lines{"[TravinUtility] Error: could not find VTL client directory"}, lines.take(),
                "lines");
        f.equal<std::string>("/usr/bin", Path(), "PATH: " + Path());
        Sha1HexDigest("", digest);
        f.expect(lines.take().empty(), "second operation wrote lines");
    });
}

TEST(Preparation, LibraryIsFoundThroughTheClientFolderOnThePath) {
    InFreshProcess([](Findings& f) {
        CryptoSandbox sandbox;
        ::unsetenv("VTL_LIBPATH");
        // With VTL_LIBPATH unset, the folder that the preparation appends to PATH is what leads to
        // the library, so the append has to happen before the load.
        SetRegistryString(kClientKey, "QuellonClientFolder", BinaryDir());
        DebugLines lines;
        std::string digest;
        Sha1HexDigest("abc", digest);
        f.equal<std::string>("a9993e364706816aba3e25717850c26c9cd0d89d", digest, "digest");
        f.expect(lines.take().empty(), "lines written");
    });
}

TEST(Preparation, UnloadableLibraryIsRetriedByEveryOperation) {
    InFreshProcess([](Findings& f) {
        CryptoSandbox sandbox;
        // The folder is only named, not created, so neither VTL_LIBPATH nor the client folder
        // leads to a library.
        const std::string folder = sandbox.dir().file("empty");
        ::setenv("VTL_LIBPATH", folder.c_str(), 1);
        SetRegistryString(kClientKey, "QuellonClientFolder", folder);
        ::setenv("PATH", "/bin", 1);
        const std::string expected = "Dynamic library failed to load (" + folder +
                                     "/libVTLcrypto_1_0_0_1.dll): LoadLibrary failed.";
        std::string path = "/bin";
        for (int attempt = 0; attempt < 3; ++attempt) {
            // A preset value shows that a failed operation leaves the caller's output untouched.
            std::string digest = "previous";
            try {
                Sha1HexDigest("abc", digest);
                f.expect(false, "no exception");
            } catch (const Crypto_wrapper_load_library_Failed& e) {
                f.equal<std::string>(expected, e.what(), std::string("what: ") + e.what());
            }
            f.equal<std::string>("previous", digest, "output changed");
            // The append precedes the load and is not undone when the load fails, so PATH grows
            // with each attempt: "/bin;F" after the first, "/bin;F;F;F" after the third, F being
            // the folder.
            path += ";" + folder;
            f.equal(path, Path(), "PATH: " + Path());
            f.expect(!IsCryptoPrepared(), "marked prepared");
        }
        // Once the library can be found the next operation succeeds.
        ::setenv("VTL_LIBPATH", BinaryDir().c_str(), 1);
        // Succeeding in the same process shows that the earlier failures are not remembered and
        // that VTL_LIBPATH is read again on each attempt.
        std::string digest;
        Sha1HexDigest("abc", digest);
        f.equal<std::string>("a9993e364706816aba3e25717850c26c9cd0d89d", digest, "digest");
        f.expect(IsCryptoPrepared(), "not prepared");
    });
}

// Each variant is a folder, so VTL_LIBPATH selects one while the library's file name stays the
// same.
std::string TestLibrary(const char* variant) {
    return BinaryDir() + "/testlibs/" + variant;
}

TEST(Preparation, RefusedMemoryFunctionsAreIgnoredAndNotRetried) {
    InFreshProcess([](Findings& f) {
        CryptoSandbox sandbox;
        const std::string folder = TestLibrary("refuse_mem");
        ::setenv("VTL_LIBPATH", folder.c_str(), 1);
        SetRegistryString(kClientKey, "QuellonClientFolder", "/client");
        ::setenv("PATH", "/bin", 1);
        DebugLines lines;
        std::string digest;
        f.equal(1, Sha1HexDigest("abc", digest), "result");
        f.expect(IsCryptoPrepared(), "not prepared");
        f.expect(lines.take().empty(), "lines written");
        // Being prepared and having an initialised library are separate states: here the first
        // holds without the second, and the digest still succeeds.
        f.expect(!GetOpenSSLLifecycleSnapshot().initialized, "library marked initialised");
        // The certificate reader finds the library uninitialised.
        std::string output;
        f.equal(0, DecryptWithStoredKey("x", output), "decrypt result");
        f.equal(Lines{"Caught an unknown exception while decrypting the cipher text"}, lines.take(),
                "decrypt lines");
        // A single "/client" after two operations shows that the preparation ran once, unlike
        // after a failure that throws.
        f.equal<std::string>("/bin;/client", Path(), "PATH: " + Path());
        f.equal(0, GetOpenSSLLifecycleSnapshot().fullInitializations, "initialisations");
    });
}

TEST(Preparation, FailedFipsSwitchIsRetriedByEveryOperation) {
    InFreshProcess([](Findings& f) {
        CryptoSandbox sandbox;
        ::setenv("VTL_LIBPATH", TestLibrary("fips101").c_str(), 1);
        SetRegistryString(kClientKey, "QuellonClientFolder", "/client");
        ::setenv("PATH", "/bin", 1);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            std::string digest;
            bool thrown = false;
            try {
                Sha1HexDigest("abc", digest);
            } catch (const VTL_FIPS_mode_set_Failed&) {
                thrown = true;
            }
            f.expect(thrown, "no VTL_FIPS_mode_set_Failed");
            f.expect(!IsCryptoPrepared(), "prepared");
        }
        // One "/client" for each of the two failed attempts: the switch fails after the append,
        // and the whole preparation runs again.
        f.equal<std::string>("/bin;/client;/client", Path(), "PATH: " + Path());
    });
}

TEST(Preparation, MissingFunctionNamesTheFunction) {
    InFreshProcess([](Findings& f) {
        CryptoSandbox sandbox;
        const std::string folder = TestLibrary("missing10");
        ::setenv("VTL_LIBPATH", folder.c_str(), 1);
        std::string digest;
        try {
            Sha1HexDigest("abc", digest);
            f.expect(false, "no exception");
        } catch (const Crypto_wrapper_load_function_Failed& e) {
            // Index 9 and the variant missing10 belong together; change one and the other must
            // follow.
            f.equal<std::string>(std::string("Failed to load crypto function '") +
                                     crypto_wrapper_name(9) + "' from library '" + folder +
                                     "/libVTLcrypto_1_0_0_1.dll'.",
                                 e.what(), std::string("what: ") + e.what());
        }
    });
}

// What escapes an operation gets the initialisation line only when it is the
// preparation's own failure; anything else gets the line of its own.
TEST(Preparation, OnlyAFailedPreparationIsReportedAsAnInitialisationFailure) {
    InFreshProcess([](Findings& f) {
        CryptoSandbox sandbox;
        const std::string folder = sandbox.dir().file("empty");
        ::setenv("VTL_LIBPATH", folder.c_str(), 1);
        SetRegistryString(kClientKey, "QuellonClientFolder", "/client");
        const std::string loadFailure = "Dynamic library failed to load (" + folder +
                                        "/libVTLcrypto_1_0_0_1.dll): LoadLibrary failed.";
        const std::string initialisation = "[TravinUtility] Crypto library initialisation failed: ";
        const std::string operation = "[TravinUtility] Crypto operation failed: ";
        DebugLines lines;
        // Clears older lines, runs the call and returns what was written. The reporter takes no
        // argument, so it must be called inside the handler, while the exception is still current.
        const auto report = [&](const std::function<void()>& escaping) {
            lines.take();
            try {
                escaping();
            } catch (...) {
                ReportEscapedCryptoException();
            }
            return lines.take();
        };
        const auto digest = [] {
            std::string output;
            Sha1HexDigest("abc", output);
        };

        f.equal(Lines{initialisation + loadFailure}, report(digest), "failed preparation");
        // The text of what() differs between standard libraries, so the expected line is built
        // from a real object rather than a literal.
        const std::bad_alloc noMemory;
        f.equal(Lines{operation + noMemory.what()}, report([] { throw std::bad_alloc(); }),
                "bad_alloc");
        const std::system_error lockError(
            std::make_error_code(std::errc::resource_deadlock_would_occur));
        f.equal(Lines{operation + lockError.what()}, report([&] { throw lockError; }),
                "lock error");
        // An int has no what(), so this reaches the fallback text.
        f.equal(Lines{operation + "unknown exception"}, report([] { throw 1; }), "unknown");

        // A preparation failure that someone else caught is not confused with
        // a later exception.
        try {
            // Called directly rather than through report, so this failure is caught without the
            // reporter ever seeing it.
            digest();
        } catch (const Crypto_wrapper_load_library_Failed&) {
        }
        // If the reporter relied on a mark left by the last failed preparation, this bad_alloc
        // would wrongly get the initialisation line.
        f.equal(Lines{operation + noMemory.what()}, report([] { throw std::bad_alloc(); }),
                "bad_alloc after a caught preparation failure");
        // The reverse order: an unrelated exception in between does not stop a new preparation
        // failure from being recognised.
        f.equal(Lines{initialisation + loadFailure}, report(digest), "failed preparation again");
    });
}

} // namespace
