/*
 * Tests the exception classes around OpenSSL and the texts their what() gives. For the
 * OpenSSLError family, the first call of what() drains the library's error queue, joins the
 * reasons with the class name and keeps the result; several tests fix when that happens and what a
 * copy made before or after it holds. Tables of throwing functions then check which classes a
 * handler for OpenSSLError catches. The remaining classes concern loading the library and compose
 * their messages from constructor arguments.
 */
#include "OpenSSLErrors.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Reason texts of our own, loaded into the library's error table.
const int kTestLibrary = ERR_LIB_USER;
// Each code is packed from library, function 0 and reason, so Queue(100) finds "first test
// reason". The entry with code 0 ends the table; ERR_load_strings reads on until it meets one.
ERR_STRING_DATA g_testReasons[] = {
    {ERR_PACK(kTestLibrary, 0, 100), "first test reason"},
    {ERR_PACK(kTestLibrary, 0, 101), "second test reason"},
    {ERR_PACK(kTestLibrary, 0, 102), "third test reason"},
    {0, nullptr},
};

class OpenSSLErrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first, because the two calls after it work on the error state of the loaded
        // library.
        LoadLibraryForTest(1);
        // The library argument is 0 because the codes in the table already carry their library
        // number.
        ERR_load_strings(0, g_testReasons);
        // The queue outlives a single test, so codes left by an earlier one would turn up in the
        // next text.
        ERR_clear_error();
    }
    static void Queue(int reason) { ERR_put_error(kTestLibrary, 0, reason, __FILE__, __LINE__); }
};

TEST_F(OpenSSLErrorTest, EmptyQueueGivesTheClassNameAlone) {
    PEMReadX509Failed e;
    EXPECT_STREQ("class PEMReadX509Failed", e.what());
}

TEST_F(OpenSSLErrorTest, OneCodeGivesItsReasonAndTheClassName) {
    Queue(100);
    CreateX509Failed e;
    EXPECT_STREQ("first test reason (class CreateX509Failed)", e.what());
    // Reading the text has taken the code off the queue.
    EXPECT_EQ(0UL, ERR_peek_error());
}

TEST_F(OpenSSLErrorTest, TwoCodesAreJoinedInQueueOrderAndTheQueueIsEmptied) {
    Queue(100);
    Queue(101);
    PEMReadX509Failed e;
    EXPECT_STREQ("first test reason; second test reason (class PEMReadX509Failed)", e.what());
    EXPECT_EQ(0UL, ERR_get_error());
}

TEST_F(OpenSSLErrorTest, ACodeWithoutReasonTextGetsAStandIn) {
    Queue(100);
    // No entry in g_testReasons has this number, so the library knows no reason text for it.
    Queue(999);
    NewBIOFailed e;
    char standIn[32];
    // "error:" and eight hexadecimal digits take 15 bytes with the final zero, well within the 32.
    std::snprintf(standIn, sizeof standIn, "error:%08lX", ERR_PACK(kTestLibrary, 0, 999));
    const std::string expected =
        std::string("first test reason; ") + standIn + " (class NewBIOFailed)";
    EXPECT_EQ(expected, e.what());
}

TEST_F(OpenSSLErrorTest, TheFirstTextIsKeptAndLaterCodesStayQueued) {
    Queue(100);
    PEMReadX509Failed e;
    const char* first = e.what();
    Queue(101);
    // Compares addresses, not texts: the second call must hand out the stored text again without
    // building a new one.
    EXPECT_EQ(first, e.what());
    EXPECT_STREQ("first test reason (class PEMReadX509Failed)", e.what());
    // The code queued after the first what() is still there for whoever reads the queue next.
    EXPECT_EQ(ERR_PACK(kTestLibrary, 0, 101), ERR_get_error());
}

TEST_F(OpenSSLErrorTest, CopyAfterTheFirstWhatHasItsOwnCopyOfTheText) {
    Queue(100);
    // On the heap so that it can be destroyed before the copy is read. If the copy shared the
    // source's text, its pointer would dangle after the delete.
    auto* source = new SignX509_Failed;
    const std::string text = source->what();
    SignX509_Failed copy(*source);
    EXPECT_NE(source->what(), copy.what());
    delete source;
    EXPECT_EQ(text, copy.what());
}

TEST_F(OpenSSLErrorTest, CopyBeforeTheFirstWhatReadsTheQueueItself) {
    Queue(100);
    PEMReadX509Failed source;
    // Made while neither object has a text yet, so there is nothing to copy and whichever calls
    // what() first gets the queued code.
    PEMReadX509Failed copy(source);
    EXPECT_STREQ("first test reason (class PEMReadX509Failed)", source.what());
    // The source has emptied the queue.
    EXPECT_STREQ("class PEMReadX509Failed", copy.what());
}

TEST_F(OpenSSLErrorTest, ThrownCopyReadsTheQueueWhereItIsCaught) {
    try {
        Queue(101);
        // No text exists at this point; it is built in the handler by the what() call there.
        throw WritePrivateKeyFailed();
    } catch (const OpenSSLError& e) {
        EXPECT_STREQ("second test reason (class WritePrivateKeyFailed)", e.what());
    }
}

TEST(OpenSSLErrorWithoutLibraryTest, WhatWorksBeforeAnyLibraryIsBound) {
    // The temporary lives until the end of the full expression, so the pointer from what() stays
    // valid during the comparison.
    EXPECT_STREQ("class FlushBIOFailed", FlushBIOFailed().what());
}

TEST(OpenSSLErrorWithoutLibraryTest, WhatWorksAfterALoadThatStoppedEarly) {
    // Has to precede the load, which looks for the library in this folder.
    UseLibraryFolder(VariantDir("missing10"));
    crypto_wrapper_status status{};
    crypto_wrapper_load(&status, 1);
    // Makes sure that the load really stopped at a missing function; otherwise the check after it
    // would prove nothing about that state.
    ASSERT_EQ(crypto_wrapper_function_missing, status.code);
    EXPECT_STREQ("class NewBIOFailed", NewBIOFailed().what());
}

struct Thrower {
    // The full text expected from what(). For OpenSSLError classes this is the bare class name, as
    // long as the error queue is empty.
    const char* className;
    std::function<void()> raise;
};

// Builds the expected text from the class name itself, so VTL_THROWER(NewBIOFailed) pairs "class
// NewBIOFailed" with a function that throws NewBIOFailed.
#define VTL_THROWER(name)                                                                          \
    Thrower {                                                                                      \
        "class " #name, [] { throw name(); }                                                       \
    }

// A new class of the family has to be added here by hand to be covered by the test below.
std::vector<Thrower> OpenSSLErrorFamily() {
    return {VTL_THROWER(CRYPTO_set_mem_functions_Failed),
            VTL_THROWER(VTL_FIPS_mode_set_Failed),
            VTL_THROWER(NewASN1IntegerFailed),
            VTL_THROWER(ASN1IntegerSetFailed),
            VTL_THROWER(CreateX509_NAME_Failed),
            VTL_THROWER(AddX509_NAME_Entry_Failed),
            VTL_THROWER(NewASN1UTCTimeFailed),
            VTL_THROWER(NewASN1UTCTimeNowFailed),
            VTL_THROWER(CreateX509StackFailed),
            VTL_THROWER(PushX509Failed),
            VTL_THROWER(NewBIOFailed),
            VTL_THROWER(FlushBIOFailed),
            VTL_THROWER(CreateX509Failed),
            VTL_THROWER(SetX509Version_Failed),
            VTL_THROWER(SetX509SerialNumber_Failed),
            VTL_THROWER(SetX509IssuerName_Failed),
            VTL_THROWER(SetX509SubjectName_Failed),
            VTL_THROWER(SetX509NotBefore_Failed),
            VTL_THROWER(SetX509NotAfter_Failed),
            VTL_THROWER(SetX509PublicKey_Failed),
            VTL_THROWER(SignX509_Failed),
            VTL_THROWER(PEMReadX509Failed),
            VTL_THROWER(PEMWriteX509Failed),
            VTL_THROWER(RandomSerialNumberFailed),
            VTL_THROWER(CreateEmptyPublicKeyFailed),
            VTL_THROWER(ReadPrivateKeyFailed),
            VTL_THROWER(WritePrivateKeyFailed),
            VTL_THROWER(CreatePrivateKeyFailed),
            VTL_THROWER(BIO_read_filenameFailed),
            VTL_THROWER(BIO_write_filenameFailed)};
}

TEST(ExceptionFamilyTest, EveryFailedClassIsCaughtAsOpenSSLError) {
    for (const Thrower& thrower : OpenSSLErrorFamily()) {
        // Stays false if the class is not derived from OpenSSLError. The catch-all below swallows
        // such an exception, so the loop goes on and the class is named in the failure.
        bool caught = false;
        try {
            thrower.raise();
        } catch (const OpenSSLError& e) {
            caught = true;
            EXPECT_STREQ(thrower.className, e.what());
        } catch (...) {
        }
        EXPECT_TRUE(caught) << thrower.className;
    }
}

TEST(ExceptionFamilyTest, TheOtherClassesEscapeAnOpenSSLErrorHandler) {
    const std::vector<Thrower> others = {
        {"class OpenSSLNotInitialized", [] { throw OpenSSLNotInitialized(); }},
        {"Dynamic library failed to load (x): y",
         [] { throw Crypto_wrapper_load_library_Failed("x", "y"); }},
        {"Failed to load crypto function 'f' from library 'p'.",
         [] { throw Crypto_wrapper_load_function_Failed("f", "p"); }},
        {"Failed to unload dynamic library 'p'.",
         [] { throw Crypto_wrapper_unload_library_Failed("p"); }},
    };
    for (const Thrower& thrower : others) {
        std::string reached;
        // The inner handler must let the exception through to the outer one. If a class did derive
        // from OpenSSLError, reached would hold "OpenSSLError" and differ from the expected
        // message.
        try {
            try {
                thrower.raise();
            } catch (const OpenSSLError&) {
                reached = "OpenSSLError";
            }
        } catch (const DebuggableException& e) {
            reached = e.what();
        }
        EXPECT_EQ(thrower.className, reached);
    }
}

TEST(CryptoWrapperExceptionTest, MessagesAreComposedFromTheStatusFields) {
    Crypto_wrapper_load_library_Failed library("libVTLcrypto_1_0_0_1.dll", "LoadLibrary failed.");
    EXPECT_STREQ("Dynamic library failed to load (libVTLcrypto_1_0_0_1.dll): LoadLibrary failed.",
                 library.what());

    // Static, and compared by address below: function_name keeps the pointer it was given, so the
    // name must outlive the exception and its copies.
    static const char kName[] = "sk_set_cmp_func";
    Crypto_wrapper_load_function_Failed function(kName, "libVTLcrypto_1_0_0_4.dll");
    EXPECT_STREQ("Failed to load crypto function 'sk_set_cmp_func' from library "
                 "'libVTLcrypto_1_0_0_4.dll'.",
                 function.what());
    EXPECT_EQ(kName, function.function_name);
    Crypto_wrapper_load_function_Failed copy(function);
    EXPECT_EQ(kName, copy.function_name);
    EXPECT_STREQ(function.what(), copy.what());
    // Unlike the name, the message is stored separately in each object: equal text at different
    // addresses.
    EXPECT_NE(function.what(), copy.what());

    Crypto_wrapper_unload_library_Failed unload("/opt/lib/libVTLcrypto_1_0_0_1.dll");
    EXPECT_STREQ("Failed to unload dynamic library '/opt/lib/libVTLcrypto_1_0_0_1.dll'.",
                 unload.what());
}

} // namespace
