// Registry reader, PATH preparation and the key pass-phrase source.

#include "ClientSettings.h"
#include "CryptoFiles.h"
#include "CryptoPreamble.h"
#include "CryptoTestSupport.h"
#include "KeyPassPhrase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace crypto_test;

namespace {

// One stored value and the text the reader should make of it. The raw bytes are a std::string, so
// that NULs inside or at the end keep their place.
struct RegistryCase {
    const char* name;
    DWORD type;
    std::string bytes;
    std::string expected;
};

// googletest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the bytes of the struct.
void PrintTo(const RegistryCase& c, std::ostream* os) {
    *os << c.name;
}

class RegistryStringTest : public ::testing::TestWithParam<RegistryCase> {
protected:
    CryptoSandbox sandbox;
};

// The same value is read through the specific getter and the general reader, which must agree.
TEST_P(RegistryStringTest, ReadsOnlyStringValuesDroppingOneTrailingNul) {
    const RegistryCase& c = GetParam();
    SetRegistryValue(kClientKey, "QuellonClientFolder", c.type, c.bytes);
    EXPECT_EQ(c.expected, GetQuellonClientFolder());
    EXPECT_EQ(c.expected, ReadLocalMachineString(kClientKey, "QuellonClientFolder"));
}

const std::string kFolder = "D:\\Client";

// Lengths are given explicitly because a literal alone would end at its first NUL. The folder has
// nine characters, so 10 bytes include one NUL and 11 include two. Of two NULs just one is
// dropped, which leaves a text of 10 characters with a NUL at its end. Types other than REG_SZ
// give empty text, even where the bytes spell a folder.
INSTANTIATE_TEST_SUITE_P(
    Types, RegistryStringTest,
    ::testing::Values(
        RegistryCase{"SzWithNul", REG_SZ, std::string("D:\\Client\0", 10), kFolder},
        RegistryCase{"SzWithoutNul", REG_SZ, "D:\\Client", kFolder},
        RegistryCase{"SzTwoNuls", REG_SZ, std::string("D:\\Client\0\0", 11),
                     std::string("D:\\Client\0", 10)},
        RegistryCase{"SzEmpty", REG_SZ, std::string(), std::string()},
        RegistryCase{"SzOnlyNul", REG_SZ, std::string("\0", 1), std::string()},
        RegistryCase{"SzTrailingBlanksKept", REG_SZ, std::string("D:\\Client  \0", 12),
                     "D:\\Client  "},
        RegistryCase{"ExpandSz", REG_EXPAND_SZ, std::string("D:\\Client\0", 10), std::string()},
        RegistryCase{"MultiSz", REG_MULTI_SZ, std::string("D:\\Client\0\0", 11), std::string()},
        RegistryCase{"Dword", REG_DWORD, std::string("\x01\x00\x00\x00", 4), std::string()},
        RegistryCase{"Binary", REG_BINARY, "D:\\Client", std::string()}),
    [](const ::testing::TestParamInfo<RegistryCase>& info) { return info.param.name; });

TEST(RegistryReader, AbsentKeyOrValueGivesEmptyText) {
    CryptoSandbox sandbox;
    EXPECT_EQ("", ReadLocalMachineString("SOFTWARE\\Vantrel\\NoSuchKey", "PrivateKeyPath"));
    EXPECT_EQ("", ReadLocalMachineString(kControlKey, "NoSuchValue"));
    EXPECT_EQ("", GetQuellonClientFolder());
    // The sandbox has stored these two paths itself, so they show that the empty results above
    // come from absent entries and not from a registry that cannot be read.
    EXPECT_EQ(sandbox.keyPath(), GetPrivateKeyPath());
    EXPECT_EQ(sandbox.certPath(), GetCertificatePath());
}

// The value changes between calls within one process, so a getter that kept its first result would
// fail at the second read.
TEST(RegistryReader, ReadsAfreshAtEachCall) {
    CryptoSandbox sandbox;
    SetRegistryString(kControlKey, "CertificatePath", "/first");
    EXPECT_EQ("/first", GetCertificatePath());
    SetRegistryString(kControlKey, "CertificatePath", "/second");
    EXPECT_EQ("/second", GetCertificatePath());
    DeleteRegistryValue(kControlKey, "CertificatePath");
    EXPECT_EQ("", GetCertificatePath());
}

TEST(RegistryReader, QueryLeavesOutputUntouchedUnlessAStringWasRead) {
    CryptoSandbox sandbox;
    SetRegistryValue(kClientKey, "Number", REG_DWORD, std::string("\x07\x00\x00\x00", 4));
    AutoHKEY key;
    ASSERT_EQ(ERROR_SUCCESS, OpenRegistryKey(HKEY_LOCAL_MACHINE, kClientKey, key, KEY_READ));
    std::string output = "kept";
    // A value of another type counts as a successful query, yet the output stays as it was. The
    // status alone therefore does not tell a caller that text was read, and the output needs a
    // known value beforehand.
    EXPECT_EQ(ERROR_SUCCESS, QueryRegistryString(key.get(), "Number", output));
    EXPECT_EQ("kept", output);
    EXPECT_NE(ERROR_SUCCESS, QueryRegistryString(key.get(), "Missing", output));
    EXPECT_EQ("kept", output);

    // A failed open leaves the handle with the key it had.
    const HKEY before = key.get();
    EXPECT_NE(ERROR_SUCCESS,
              OpenRegistryKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", key, KEY_READ));
    EXPECT_EQ(before, key.get());
}

// PATH preparation ---------------------------------------------------------

struct PathCase {
    const char* name;
    const char* oldPath; // null: PATH absent
    // When false, the value is not written at all, and folderType and folder are ignored. This
    // separates an absent value from an empty one.
    bool folderSet;
    DWORD folderType;
    const char* folder;
    const char* expectedPath; // null: PATH absent
    // The debug lines the call must produce, complete and in order. An empty list means that it
    // must stay silent.
    std::vector<std::string> lines;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

// PATH belongs to the whole process, so it is saved before each test and put back afterwards, or
// later tests would inherit the altered one.
class PathFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* path = std::getenv("PATH")) {
            // The text is copied because the pointer from getenv may no longer be valid once a
            // test calls setenv.
            m_savedPath = path;
        }
    }
    void TearDown() override { ::setenv("PATH", m_savedPath.c_str(), 1); }

    CryptoSandbox sandbox;
    std::string m_savedPath;
};

// googletest does not allow TEST_F and TEST_P on one fixture class. Adding the parameter in a
// derived class leaves PathFixture free for the plain tests below.
class AppendFolderTest : public PathFixture, public ::testing::WithParamInterface<PathCase> {};

const char kMissingFolder[] = "[TravinUtility] Error: could not find VTL client directory";
const char kReadFailed[] = "[TravinUtility] Error reading old PATH";

TEST_P(AppendFolderTest, AppendsTheClientFolder) {
    const PathCase& c = GetParam();
    if (c.oldPath != nullptr) {
        ::setenv("PATH", c.oldPath, 1);
    } else {
        ::unsetenv("PATH");
    }
    if (c.folderSet) {
        const std::string folder = c.folder;
        // The size of one more than the text stores the closing NUL too, so an empty folder is
        // written as a single NUL byte.
        SetRegistryValue(kClientKey, "QuellonClientFolder", c.folderType,
                         std::string(folder.c_str(), folder.size() + 1));
    }
    DebugLines lines;
    AppendClientFolderToPath();
    const char* path = std::getenv("PATH");
    if (c.expectedPath == nullptr) {
        EXPECT_EQ(nullptr, path);
    } else {
        // ASSERT stops here on a null pointer, from which std::string must not be built.
        ASSERT_NE(nullptr, path);
        EXPECT_EQ(c.expectedPath, std::string(path));
    }
    EXPECT_EQ(c.lines, lines.take());
}

// A separator goes in whenever the old PATH has text, even after a trailing one, so "D:\A;"
// becomes "D:\A;;D:\Client", and a folder already listed is added again. An absent or empty PATH
// is logged, but is then set to the folder alone. Without a usable folder PATH stays untouched,
// and only the folder message appears even if PATH is absent too.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppendFolderTest,
    ::testing::Values(
        PathCase{
            "Appended", "D:\\A;D:\\B", true, REG_SZ, "D:\\Client", "D:\\A;D:\\B;D:\\Client", {}},
        PathCase{"TrailingSeparatorDoubled",
                 "D:\\A;",
                 true,
                 REG_SZ,
                 "D:\\Client",
                 "D:\\A;;D:\\Client",
                 {}},
        PathCase{"AlreadyPresentAppendedAgain",
                 "D:\\Client",
                 true,
                 REG_SZ,
                 "D:\\Client",
                 "D:\\Client;D:\\Client",
                 {}},
        PathCase{"PathAbsent", nullptr, true, REG_SZ, "D:\\Client", "D:\\Client", {kReadFailed}},
        PathCase{"PathEmpty", "", true, REG_SZ, "D:\\Client", "D:\\Client", {kReadFailed}},
        PathCase{"FolderAbsent", "D:\\A", false, REG_SZ, "", "D:\\A", {kMissingFolder}},
        PathCase{"FolderEmpty", "D:\\A", true, REG_SZ, "", "D:\\A", {kMissingFolder}},
        PathCase{"FolderExpandSz",
                 "D:\\A",
                 true,
                 REG_EXPAND_SZ,
                 "D:\\Client",
                 "D:\\A",
                 {kMissingFolder}},
        PathCase{"FolderAbsentPathAbsent", nullptr, false, REG_SZ, "", nullptr, {kMissingFolder}}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

TEST_F(PathFixture, PathLongerThanTheBufferKeepsEveryEntry) {
    std::string old;
    // The loop stops at the first length of 40000 or more, well past the 32767 characters, NUL
    // included, that the first read can take.
    for (int i = 0; old.size() < 40000; ++i) {
        old += "/opt/entry" + std::to_string(i) + ";";
    }
    // The last entry has no separator after it, so exactly one is expected before the appended
    // folder.
    old += "/last";
    ::setenv("PATH", old.c_str(), 1);
    SetRegistryString(kClientKey, "QuellonClientFolder", "/client");
    DebugLines lines;
    AppendClientFolderToPath();
    EXPECT_EQ(old + ";/client", std::string(std::getenv("PATH")));
    // A PATH that needs a second read is no error and must not be logged as one.
    EXPECT_TRUE(lines.take().empty());
}

TEST_F(PathFixture, PathOfExactlyTheBufferSizeIsReadAgain) {
    // 32766 characters fit the buffer with their NUL; 32767 do not.
    for (std::size_t size : {32766u, 32767u, 32768u}) {
        // One unbroken run of a letter makes the loss of even a single character show. Setting
        // PATH in each pass also discards what the previous pass appended.
        const std::string old(size, 'p');
        ::setenv("PATH", old.c_str(), 1);
        SetRegistryString(kClientKey, "QuellonClientFolder", "/c");
        AppendClientFolderToPath();
        EXPECT_EQ(old + ";/c", std::string(std::getenv("PATH"))) << size;
    }
}

// Key pass phrase ------------------------------------------------------------

struct PassPhraseCase {
    const char* name;
    std::string contents;
    // The permission bits for the file, which decide the result as much as its contents do.
    unsigned mode;
    bool loads;
};

void PrintTo(const PassPhraseCase& c, std::ostream* os) {
    *os << c.name;
}

class PassPhraseTest : public ::testing::TestWithParam<PassPhraseCase> {
protected:
    CryptoSandbox sandbox;
};

// A std::string, so that the cases can build their variants with + and substr.
const std::string kPhrase = kPassPhrase;

TEST_P(PassPhraseTest, AcceptsOnlyAnOwnerOnlyFileOf32Characters) {
    const PassPhraseCase& c = GetParam();
    // The sandbox's registry value names this path, so rewriting the file is enough for Load to
    // meet the case's contents and mode.
    WriteFile(sandbox.passPhrasePath(), c.contents, c.mode);
    KeyPassPhrase phrase;
    ASSERT_EQ(c.loads, phrase.Load());
    if (c.loads) {
        // Comparing the whole range shows that a line end accepted in the file is not part of the
        // phrase.
        EXPECT_EQ(kPhrase, std::string(phrase.begin(), phrase.end()));
    }
}

// One line end, LF or CRLF, is taken off before the length is checked. That is why 31 characters
// and a line feed fail although the file has 32 bytes. LineBreakInside has 15 + 1 + 16 = 32
// characters and is refused for the line feed alone. A mode with a group or other bit set is
// refused, even when the phrase is right.
INSTANTIATE_TEST_SUITE_P(
    Files, PassPhraseTest,
    ::testing::Values(
        PassPhraseCase{"Exact", kPhrase, 0600, true},
        PassPhraseCase{"ReadOnlyOwner", kPhrase, 0400, true},
        PassPhraseCase{"OneLineFeed", kPhrase + "\n", 0600, true},
        PassPhraseCase{"OneCrLf", kPhrase + "\r\n", 0600, true},
        PassPhraseCase{"TwoLineFeeds", kPhrase + "\n\n", 0600, false},
        PassPhraseCase{"TrailingBlank", kPhrase + " ", 0600, false},
        PassPhraseCase{"TooShort", kPhrase.substr(0, 31), 0600, false},
        PassPhraseCase{"TooShortWithLineFeed", kPhrase.substr(0, 31) + "\n", 0600, false},
        PassPhraseCase{"TooLong", kPhrase + "x", 0600, false},
        PassPhraseCase{"MuchTooLong", std::string(100000, 'a'), 0600, false},
        PassPhraseCase{"LineBreakInside", kPhrase.substr(0, 15) + "\n" + kPhrase.substr(16), 0600,
                       false},
        PassPhraseCase{"Empty", "", 0600, false},
        PassPhraseCase{"GroupReadable", kPhrase, 0640, false},
        PassPhraseCase{"OthersReadable", kPhrase, 0604, false},
        PassPhraseCase{"GroupWritable", kPhrase, 0620, false}),
    [](const ::testing::TestParamInfo<PassPhraseCase>& info) { return info.param.name; });

TEST(PassPhraseSource, MissingValueFileOrNonRegularFileFails) {
    CryptoSandbox sandbox;
    // One object goes through all the failures, so the last check also shows that a failed Load
    // does not spoil a later one.
    KeyPassPhrase phrase;

    DeleteRegistryValue(kControlKey, "KeyPassPhraseFile");
    EXPECT_FALSE(phrase.Load());

    SetRegistryString(kControlKey, "KeyPassPhraseFile", sandbox.dir().file("absent"));
    EXPECT_FALSE(phrase.Load());

    // A folder can be opened for reading on POSIX systems, so a successful open is not enough to
    // accept the path.
    SetRegistryString(kControlKey, "KeyPassPhraseFile", sandbox.dir().path());
    EXPECT_FALSE(phrase.Load());

    // A FIFO in the file's place neither hangs nor counts.
    const std::string fifo = sandbox.dir().file("fifo");
    // The FIFO has the caller as owner and an accepted mode, so its kind is what must rule it out.
    // A plain blocking open for reading would wait here for a writer that never comes.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    SetRegistryString(kControlKey, "KeyPassPhraseFile", fifo);
    EXPECT_FALSE(phrase.Load());

    // Read afresh: a file put right afterwards is taken.
    SetRegistryString(kControlKey, "KeyPassPhraseFile", sandbox.passPhrasePath());
    EXPECT_TRUE(phrase.Load());
}

// Files written beside their targets -----------------------------------------

TEST(PassPhraseSource, FileOfAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the file to another user";
    }
    CryptoSandbox sandbox;
    KeyPassPhrase phrase;
    // Loading once beforehand proves that contents and mode are right, so the change of owner is
    // what makes the next call fail.
    ASSERT_TRUE(phrase.Load());
    ASSERT_EQ(0, ::chown(sandbox.passPhrasePath().c_str(), 65534, 65534));
    // Root could still read the file, so the refusal has to come from a check of the owner and not
    // from a failed open.
    EXPECT_FALSE(phrase.Load());
    // Root's own file is the caller's here, and root may always own it.
    ASSERT_EQ(0, ::chown(sandbox.passPhrasePath().c_str(), 0, 0));
    EXPECT_TRUE(phrase.Load());
}

TEST(CryptoFiles, NewFileIsOwnerOnlyWhateverTheUmaskAndHasAnUnpredictableName) {
    TempFolder dir;
    const std::string target = dir.file("key.pem");
    const mode_t old = ::umask(0);
    NewFile first;
    // The result is kept and asserted only after the umask is restored, because a failing ASSERT
    // leaves the test at once and would leave the open umask to later tests. With a umask of 0
    // nothing is masked out, so the 0600 below must come from Create itself.
    const bool made = first.Create(target, true);
    ::umask(old);
    ASSERT_TRUE(made);
    EXPECT_EQ(0600u, FileMode(first.path()));
    const std::string prefix = target + ".tmp-";
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // path begins with the prefix. The temporary file therefore lies in its target's folder.
    ASSERT_EQ(0u, first.path().rfind(prefix, 0));
    const std::string suffix = first.path().substr(prefix.size());
    EXPECT_EQ(16u, suffix.size());
    EXPECT_EQ(std::string::npos, suffix.find_first_not_of("0123456789abcdef"));
    EXPECT_EQ(std::string::npos, first.path().find(std::to_string(::getpid())));

    NewFile second;
    ASSERT_TRUE(second.Create(target, false));
    // Both files exist for the same target at this point, so the names have to differ.
    EXPECT_NE(first.path(), second.path());
    // With false the umask applies as usual: a mask of 022 leaves 0644, and 077 leaves 0600.
    EXPECT_EQ(0644u & ~old, FileMode(second.path()));

    // Another user's file under a name of the old form blocks nothing.
    const std::string pidName = target + ".tmp-" + std::to_string(::getpid()) + "-0";
    WriteFile(pidName, "", 0600);
    NewFile third;
    EXPECT_TRUE(third.Create(target, true));
}

TEST(CryptoFiles, NewFileIsWrittenThroughItsOwnHandleNeverReopenedByName) {
    TempFolder dir;
    NewFile file;
    ASSERT_TRUE(file.Create(dir.file("key.pem"), true));
    const std::string created = file.path();
    // Whatever comes to be at the name meanwhile gets nothing.
    ASSERT_EQ(0, ::rename(created.c_str(), dir.file("moved").c_str()));
    // The link points to a file that does not exist. Reopening the old name for writing could
    // create it, so its absence below shows that the data went through the handle opened by
    // Create.
    ASSERT_EQ(0, ::symlink(dir.file("elsewhere").c_str(), created.c_str()));
    ASSERT_TRUE(file.Write("secret"));
    ASSERT_TRUE(file.Finish());
    // A rename does not affect an open handle, so the text arrives in the file under its new name.
    EXPECT_EQ("secret", ReadFile(dir.file("moved")));
    EXPECT_FALSE(FileExists(dir.file("elsewhere")));
    ::unlink(created.c_str());
}

TEST(CryptoFiles, UnkeptNewFileIsRemovedAndKeptOneStays) {
    TempFolder dir;
    std::string removed;
    std::string kept;
    {
        // The inner block ends the life of both objects, since removal happens in the destructor.
        // One of them was written to but neither finished nor kept, while the other was finished
        // and then kept.
        NewFile file;
        ASSERT_TRUE(file.Create(dir.file("a"), true));
        ASSERT_TRUE(file.Write("x"));
        removed = file.path();
        NewFile other;
        ASSERT_TRUE(other.Create(dir.file("b"), true));
        ASSERT_TRUE(other.Finish());
        kept = other.path();
        other.Keep();
    }
    EXPECT_FALSE(FileExists(removed));
    EXPECT_TRUE(FileExists(kept));
    // Files left by Keep are found from the target's name alone, without the object that made
    // them.
    RemoveTemporaryFilesOf(dir.file("b"));
    EXPECT_FALSE(FileExists(kept));
}

TEST(CryptoFiles, CreationFailsInAMissingFolder) {
    TempFolder dir;
    NewFile file;
    EXPECT_FALSE(file.Create(dir.file("missing/key.pem"), true));
    // The path stays empty after a failure, so it names no file that was never created.
    EXPECT_TRUE(file.path().empty());
}

// Both paths are relative to the test's temporary folder.
struct SameFileCase {
    const char* name;
    const char* first;
    const char* second;
    bool same;
};

TEST(CryptoFiles, SameFileAfterResolvingDotsLinksAndHardLinks) {
    TempFolder dir;
    ASSERT_EQ(0, ::mkdir(dir.file("sub").c_str(), 0700));
    WriteFile(dir.file("existing"), "x", 0600);
    // A hard link is a second name for the same file, which resolving paths cannot reveal. It
    // takes a comparison of the files themselves.
    ASSERT_EQ(0, ::link(dir.file("existing").c_str(), dir.file("hard").c_str()));
    // A relative link target is resolved from the folder that holds the link, so the bare name is
    // enough.
    ASSERT_EQ(0, ::symlink("existing", dir.file("soft").c_str()));
    ASSERT_EQ(0, ::symlink("sub", dir.file("sublink").c_str()));
    ASSERT_EQ(0, ::symlink("absent", dir.file("dangling").c_str()));
    // key.pem and cert.pem are never created, so for them the resolved folder and the last name
    // have to decide. If the folder is missing too, as in the last case, the answer is false even
    // though both spellings mean the same path.
    const SameFileCase cases[] = {
        {"Identical", "key.pem", "key.pem", true},
        {"Dot", "key.pem", "./key.pem", true},
        {"DotDot", "key.pem", "sub/../key.pem", true},
        {"FolderLink", "sub/key.pem", "sublink/key.pem", true},
        {"DoubleSlash", "sub/key.pem", "sub//key.pem", true},
        {"HardLink", "existing", "hard", true},
        {"SymbolicLink", "soft", "existing", true},
        {"Different", "key.pem", "cert.pem", false},
        {"SameNameOtherFolder", "key.pem", "sub/key.pem", false},
        {"ExistingAndAbsent", "existing", "key.pem", false},
        {"MissingFolder", "missing/key.pem", "missing/./key.pem", false},
    };
    for (const SameFileCase& c : cases) {
        // The trace adds the case's name to a failure, which would otherwise look the same for all
        // passes of the loop.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.same, IsSameFile(dir.file(c.first), dir.file(c.second)));
    }
}

} // namespace
