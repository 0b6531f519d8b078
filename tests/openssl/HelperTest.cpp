/*
 * Runs the certificate, name, key, stream and time helpers against a loaded OpenSSL library and
 * checks results, ownership and the exception types of failures. Tests on the fixture start with
 * the library folder set and OpenSSL initialised; two small builders then supply the certificates
 * that later calls read, write or inspect. Round trips write into a stream, take the bytes out and
 * read them back through a second stream. The two tests outside the fixture run without
 * initialisation, and one of them needs a process in which none has happened.
 */
#include "OpenSSLHelpers.h"
#include "OpenSSLLifecycle.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Gives the range's bytes as a string, so that EXPECT_EQ compares content with a literal.
std::string Text(ByteRange range) {
    return range.str();
}

class HelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder has to be set first, because InitializeOpenSSL loads the library from it.
        UseLibraryFolder(LibraryDir());
        InitializeOpenSSL(true);
    }

    // Adds the entries in list order, which the common name test depends on: the same NID may
    // occur twice, and the earlier one must stay in front.
    static AutoX509_NAME NameWith(std::initializer_list<std::pair<int, const char*>> entries) {
        AutoX509_NAME name = CreateX509_NAME();
        for (const auto& entry : entries) {
            AddX509_NAME_Entry(name.get(), entry.first, ByteRange(std::string(entry.second)), 0);
        }
        return name;
    }

    // A self-signed certificate built with the helpers alone.
    static AutoX509 SelfSigned(EVP_PKEY* key, X509_NAME* subject) {
        AutoX509 certificate = CreateX509();
        // The X.509 version field counts from zero, so 2 means version 3.
        SetX509Version(certificate.get(), 2);
        AutoASN1_INTEGER serial = MakeASN1Integer(RandomSerialNumber());
        SetX509SerialNumber(certificate.get(), serial.get());
        // Subject and issuer are the same name, and the key placed in the certificate also signs
        // it: together that makes it self-signed.
        SetX509SubjectName(certificate.get(), subject);
        SetX509IssuerName(certificate.get(), subject);
        AutoASN1_UTCTIME notBefore = NewASN1UTCTimeNow();
        // The product is 31,536,000, the number of seconds in 365 days.
        AutoASN1_UTCTIME notAfter = NewASN1UTCTime(3600L * 24 * 365);
        SetX509NotBefore(certificate.get(), notBefore.get());
        SetX509NotAfter(certificate.get(), notAfter.get());
        SetX509PublicKey(certificate.get(), key);
        // Signing comes last, since the signature covers the fields set above; a later change
        // would invalidate it.
        SignX509(certificate.get(), key, EVP_sha1());
        return certificate;
    }
};

// The library keeps certificate reference counts private; a count that is
// off shows as a leak or a double release under the sanitizer builds.
TEST_F(HelperTest, StackAndHandleReleaseTheCertificateOnceInEitherOrder) {
    // Both orders matter: whichever of stack and handle goes first must drop just its own
    // reference and leave the certificate to the other.
    for (bool stackFirst : {true, false}) {
        AutoX509 certificate = CreateX509();
        AutoX509Stack stack = CreateX509Stack();
        // The push adds a reference for the stack, so the handle keeps its own and both may
        // release.
        PushX509(stack.get(), certificate.get());
        EXPECT_EQ(1, sk_num(stack.get()));
        if (stackFirst) {
            stack.reset();
            // Still alive: the handle's reference remains.
            EXPECT_NE(nullptr, X509_get_subject_name(certificate.get()));
            certificate.reset();
        } else {
            // The raw pointer is saved before the reset because the handle is empty afterwards.
            // From then on the stack alone keeps the certificate alive.
            X509* borrowed = certificate.get();
            certificate.reset();
            EXPECT_EQ(borrowed, reinterpret_cast<X509*>(sk_value(stack.get(), 0)));
            EXPECT_NE(nullptr, X509_get_subject_name(borrowed));
            stack.reset();
        }
    }
}

TEST_F(HelperTest, AFailedPushLeavesTheReferenceCountAsItWas) {
    // The certificate leaves its handle here, so the test itself owes the one X509_free below.
    X509* certificate = CreateX509().release();
    EXPECT_THROW(PushX509(nullptr, certificate), PushX509Failed);
    // One release frees it: a raised count would leave it leaking.
    X509_free(certificate);
}

// Follows one certificate by its address through move construction, move assignment and release.
// The address must stay the same throughout, and a handle that has given it up must test false.
TEST_F(HelperTest, HandlesMoveOwnershipAndLeaveTheSourceEmpty) {
    AutoX509 first = CreateX509();
    X509* raw = first.get();
    AutoX509 second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(raw, second.get());
    AutoX509 third;
    third = std::move(second);
    EXPECT_EQ(raw, third.get());
    X509* released = third.release();
    EXPECT_FALSE(third);
    // After release no handle owns the certificate, so it is freed by hand.
    X509_free(released);
}

// The lookup goes by NID and not by position: the organisation entry in front is passed over, and
// of two common names the earlier is returned.
TEST_F(HelperTest, CommonNameIsTheFirstOfTwoAndEmptyWhenMissing) {
    AutoEVP_PKEY key = CreatePrivateKey(1024);
    AutoX509_NAME two = NameWith({{NID_organizationName, "Org"},
                                  {NID_commonName, "first name"},
                                  {NID_commonName, "second name"}});
    AutoX509 withTwo = SelfSigned(key.get(), two.get());
    EXPECT_EQ("first name", Text(GetSubjectCommonName(withTwo.get())));

    AutoX509_NAME none = NameWith({{NID_organizationName, "Org only"}});
    AutoX509 withNone = SelfSigned(key.get(), none.get());
    EXPECT_TRUE(GetSubjectCommonName(withNone.get()).empty());

    // A certificate whose subject was never filled in and a null certificate both give an empty
    // range, not an exception.
    AutoX509 bare = CreateX509();
    EXPECT_TRUE(GetSubjectCommonName(bare.get()).empty());
    EXPECT_TRUE(GetSubjectCommonName(nullptr).empty());
}

TEST_F(HelperTest, CertificateRoundTripsThroughAMemoryStream) {
    AutoEVP_PKEY key = CreatePrivateKey(1024);
    AutoX509_NAME subject = NameWith({{NID_commonName, "round trip"}});
    AutoX509 certificate = SelfSigned(key.get(), subject.get());
    AutoBIO out = NewBIO(BIO_s_mem());
    PEMWriteX509(out.get(), certificate.get());
    FlushBIO(out.get());
    char buffer[4096];
    const int length = BIO_read(out.get(), buffer, sizeof buffer);
    ASSERT_GT(length, 0);
    // The bytes read carry no terminating NUL, so the string is built from the length that
    // BIO_read returned.
    const std::string pem(buffer, static_cast<std::size_t>(length));
    EXPECT_EQ(0u, pem.find("-----BEGIN CERTIFICATE-----"));

    // The text is declared before the stream and therefore outlives it.
    AutoBIO in = NewMemBIO(ByteRange(pem));
    AutoX509 back = PEMReadX509(in.get());
    // X509_cmp gives 0 for equal content, although these are two separate objects.
    EXPECT_EQ(0, X509_cmp(certificate.get(), back.get()));
    EXPECT_EQ("round trip", Text(GetSubjectCommonName(back.get())));
}

TEST_F(HelperTest, UnreadablePemThrowsWithTheLibrarysReasons) {
    const std::string garbage = "not a certificate";
    AutoBIO in = NewMemBIO(ByteRange(garbage));
    try {
        PEMReadX509(in.get());
        // FAIL reports the failure and returns, so a read that throws nothing cannot pass
        // unnoticed.
        FAIL() << "no exception";
    } catch (const OpenSSLError& e) {
        const std::string text = e.what();
        // The message must hold the class name in parentheses; a message made of the bare class
        // name would fail both checks.
        EXPECT_NE(std::string::npos, text.find(" (class PEMReadX509Failed)")) << text;
        EXPECT_NE("class PEMReadX509Failed", text);
    }
}

TEST_F(HelperTest, PrivateKeyRoundTripsWithItsPassPhraseOnly) {
    AutoEVP_PKEY key = CreatePrivateKey(1024);
    const std::string passPhrase(32, 'k');
    AutoBIO out = NewBIO(BIO_s_mem());
    WritePrivateKey(out.get(), key.get(), EVP_aes_256_cbc(), ByteRange(passPhrase));
    char buffer[8192];
    const int length = BIO_read(out.get(), buffer, sizeof buffer);
    ASSERT_GT(length, 0);
    const std::string pem(buffer, static_cast<std::size_t>(length));

    AutoBIO in = NewMemBIO(ByteRange(pem));
    AutoEVP_PKEY back = ReadPrivateKey(in.get(), ByteRange(passPhrase));
    EXPECT_TRUE(back);

    // The wrong pass phrase has the same length as the right one, 32 bytes, so the content alone
    // decides.
    const std::string wrong(32, 'w');
    // Reading consumes a memory stream, so every attempt gets a new one over the same text.
    AutoBIO again = NewMemBIO(ByteRange(pem));
    EXPECT_THROW(ReadPrivateKey(again.get(), ByteRange(wrong)), ReadPrivateKeyFailed);

    // Longer than any buffer the library offers.
    const std::string tooLong(64 * 1024, 'k');
    AutoBIO third = NewMemBIO(ByteRange(pem));
    EXPECT_THROW(ReadPrivateKey(third.get(), ByteRange(tooLong)), ReadPrivateKeyFailed);
}

// The buffer size is the limit for the bytes themselves, with no room reserved for a NUL. "secret"
// has 6 bytes: size 5 gives 0 and leaves the buffer alone, size 6 gives 6 and fills it exactly.
// The third argument is 0 in one call and 1 in the other.
TEST(PassPhraseFromRangeTest, CopiesWithoutNulOnlyWhenItFits) {
    const std::string passPhrase = "secret";
    ByteRange range(passPhrase);
    char buffer[8];
    // The filler makes a stray write visible, both in the refused call and just behind the copied
    // bytes.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(0, PassPhraseFromRange(buffer, 5, 0, &range));
    EXPECT_EQ('#', buffer[0]);
    EXPECT_EQ(6, PassPhraseFromRange(buffer, 6, 1, &range));
    EXPECT_EQ("secret", std::string(buffer, 6));
    EXPECT_EQ('#', buffer[6]);
}

// Reading and writing report with exception types of their own. Opening for writing can create a
// file but not the folders above it, so the path below "no/such" fails.
TEST_F(HelperTest, FileStreamsOnMissingOrEmptyPathsFail) {
    TempFolder folder;
    EXPECT_THROW(OpenFileBIOForReading(FileLocation(folder.file("missing.pem"))),
                 BIO_read_filenameFailed);
    EXPECT_THROW(OpenFileBIOForReading(FileLocation("")), BIO_read_filenameFailed);
    EXPECT_THROW(OpenFileBIOForWriting(FileLocation(folder.file("no/such/folder.pem"))),
                 BIO_write_filenameFailed);
    EXPECT_THROW(OpenFileBIOForWriting(FileLocation(nullptr)), BIO_write_filenameFailed);
}

TEST_F(HelperTest, ReadX509FileReadsWhatTheWritingStreamWrote) {
    TempFolder folder;
    AutoEVP_PKEY key = CreatePrivateKey(1024);
    AutoX509_NAME subject = NameWith({{NID_commonName, "on disk"}});
    AutoX509 certificate = SelfSigned(key.get(), subject.get());
    // The location ends in a slash, yet the file is found below under the name without it, and
    // ReadX509File accepts the same location.
    const FileLocation location(folder.file("cert.pem") + "/");
    {
        // The inner scope closes the stream, so that buffered bytes are in the file before it is
        // read.
        AutoBIO out = OpenFileBIOForWriting(location);
        PEMWriteX509(out.get(), certificate.get());
    }
    EXPECT_EQ(0u, ReadWholeFile(folder.file("cert.pem")).find("-----BEGIN CERTIFICATE-----"));
    AutoX509 back = ReadX509File(location);
    EXPECT_EQ("on disk", Text(GetSubjectCommonName(back.get())));

    // A file that is not PEM fails in the read step.
    { AutoBIO out = OpenFileBIOForWriting(FileLocation(folder.file("empty.pem"))); }
    EXPECT_THROW(ReadX509File(FileLocation(folder.file("empty.pem"))), PEMReadX509Failed);
}

// Stands outside the fixture, whose SetUp would initialise the library. Opening a missing file
// gives BIO_read_filenameFailed, so the type expected here shows that the initialisation check
// comes first.
TEST(ReadX509FileBeforeInitialisationTest, ThrowsWithoutTouchingTheFile) {
    TempFolder folder;
    // The file does not exist: opening it would fail differently.
    EXPECT_THROW(ReadX509File(FileLocation(folder.file("missing.pem"))), OpenSSLNotInitialized);
}

TEST_F(HelperTest, RandomSerialNumbersCoverNegativeValues) {
    bool negative = false;
    // The loop ends at the first negative number. If half of all serial numbers are negative, 200
    // draws without one have a chance of 1 in 2 to the power of 200.
    for (int i = 0; i < 200 && !negative; ++i) {
        negative = RandomSerialNumber() < 0;
    }
    EXPECT_TRUE(negative);
}

TEST_F(HelperTest, IntegersAndTimesAreMade) {
    // A negative value has to keep its sign on the way into the ASN.1 integer and back.
    AutoASN1_INTEGER integer = MakeASN1Integer(-12345);
    EXPECT_EQ(-12345, ASN1_INTEGER_get(integer.get()));
    AutoASN1_UTCTIME now = NewASN1UTCTimeNow();
    AutoASN1_UTCTIME later = NewASN1UTCTime(60);
    ASSERT_TRUE(now);
    ASSERT_TRUE(later);
    EXPECT_GT(ASN1_STRING_length(now.get()), 0);
}

TEST_F(HelperTest, AnEntryWithAnUnknownNidFails) {
    AutoX509_NAME name = CreateX509_NAME();
    // The text "x" is valid, which leaves the NID as the cause of the failure.
    EXPECT_THROW(AddX509_NAME_Entry(name.get(), -5, ByteRange(std::string("x")), 0),
                 AddX509_NAME_Entry_Failed);
}

} // namespace
