// travinutil for administrators: doctor, help and --version, option forms,
// the people's commands' refusals and the password prompt.
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using component_test::RunTool;
using component_test::TempFolder;
using component_test::ToolRun;

// The settings live under two keys: the client folder here, the key, certificate and pass-phrase
// paths in the subkey below. SetValue takes the key as its first argument, so a value put under
// the wrong one would simply not be the setting a test means to change.
const char kClientKey[] = "HKLM\\SOFTWARE\\Vantrel\\QuellonClient";
const char kControlKey[] = "HKLM\\SOFTWARE\\Vantrel\\QuellonClient\\EncryptionControl";
const char kPhrase[] = "0123456789abcdef0123456789abcdef";
// As long as kPhrase, so it passes the length check and fails only when the key is opened with it.
const char kOtherPhrase[] = "fedcba9876543210fedcba9876543210";

// Moves on by one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa". The tests search for "FAIL " with its space, the form in which a verdict starts a report
// line.
size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Tells a replaced file from one left alone. A file that cannot be examined gives 0, so two absent
// files would compare as equal; the tests make sure first that keygen succeeded.
unsigned long long Inode(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A registered module and a complete Crypto set-up in a folder of its own.
class CryptoSetup {
public:
    // Leaves everything ready except the key pair: the settings name key.pem and cert.pem, but
    // those files exist only after a test runs keygen or makes them itself. A constructor cannot
    // use ASSERT, hence EXPECT, and a failed registration shows up again in the commands that
    // follow.
    explicit CryptoSetup(const std::string& phrase = kPhrase) {
        EXPECT_EQ(Tool({"register"}).status, 0);
        SetValue(kClientKey, "QuellonClientFolder", TRAVIN_BIN_DIR);
        SetValue(kControlKey, "PrivateKeyPath", Key());
        SetValue(kControlKey, "CertificatePath", Cert());
        SetValue(kControlKey, "KeyPassPhraseFile", Phrase());
        WritePhrase(phrase);
    }

    // Runs the tool in the registry's folder, with input as its standard input. Tests that must
    // prepare the child process first, for example its environment or descriptors, call RunTool
    // directly with folder().
    ToolRun Tool(const std::vector<std::string>& args, const std::string& input = "") {
        return RunTool(m_registry.folder(), args, input);
    }
    // The /f lets a test call this again for a value that the constructor has set already, which
    // is how most faults are planted. A failed ASSERT leaves only this method; the test itself
    // goes on.
    void SetValue(const char* key, const char* name, const std::string& data) {
        ToolRun run = Tool({"reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", data, "/f"});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    // The text is written without a line end, so its length is exactly what the length check
    // should count. The mode is set in a separate step because rewriting an existing file keeps
    // its old mode, and a new one gets its mode from the umask.
    void WritePhrase(const std::string& content, mode_t mode = 0600) {
        m_registry.folder().write("pass.txt", content);
        ASSERT_EQ(::chmod(Phrase().c_str(), mode), 0);
    }
    // The pair into a new folder of that mode.
    void MovePairTo(const std::string& name, mode_t mode) {
        // The name may contain a slash, as in "above/keys"; the outer folder must exist by then.
        const std::string folder = m_registry.folder().file(name);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // mkdir applies the umask, so a mode such as 01777 would lose its write bits for others
        // there. chmod sets it exactly.
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        // Renaming keeps the files' own owner and mode, so the new folder is the one thing that
        // changes. Afterwards Key() and Cert() still give the old paths, where nothing is left;
        // only the registry settings follow the pair.
        ASSERT_EQ(std::rename(Key().c_str(), (folder + "/key.pem").c_str()), 0);
        ASSERT_EQ(std::rename(Cert().c_str(), (folder + "/cert.pem").c_str()), 0);
        SetValue(kControlKey, "PrivateKeyPath", folder + "/key.pem");
        SetValue(kControlKey, "CertificatePath", folder + "/cert.pem");
    }
    // Key, Cert and Phrase give fixed paths in the setup's folder and never look at the registry.
    // After SetValue has pointed a setting elsewhere, they still name the original places.
    std::string Key() const { return m_registry.folder().file("key.pem"); }
    std::string Cert() const { return m_registry.folder().file("cert.pem"); }
    std::string Phrase() const { return m_registry.folder().file("pass.txt"); }
    const TempFolder& folder() const { return m_registry.folder(); }

private:
    // Holds the folder that all files of a setup go into, so a path taken from a setup is good
    // only while that setup lives.
    component_test::PrivateRegistry m_registry;
};

TEST(DoctorTest, AGoodSetUpPassesEveryStep) {
    CryptoSetup setup;
    // Without this step the key and certificate would not exist and the report could not be free
    // of failures.
    ASSERT_EQ(setup.Tool({"keygen"}).status, 0);
    ToolRun run = setup.Tool({"doctor"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(CountOf(run.out, "FAIL "), 0u) << run.out;
    // Each entry must appear with its verdict; further steps in the report are allowed. The whole
    // report is printed on a failure, since a lost PASS has usually become another verdict there.
    for (const char* step :
         {"PASS module: ", "PASS client folder: ", "PASS crypto library: ", "PASS FIPS: ",
          "PASS PrivateKeyPath: ", "PASS CertificatePath: ", "PASS pass-phrase file: ",
          "PASS pass-phrase byte-order mark: ", "PASS pass-phrase length: ",
          "PASS pass-phrase permissions: ", "PASS private key: ", "PASS certificate: ",
          "PASS certificate dates: "})
        EXPECT_NE(run.out.find(step), std::string::npos) << step << "\n" << run.out;
}

TEST(DoctorTest, NamesEachFault) {
    // A second pair, for a certificate that belongs to another key.
    CryptoSetup other;
    // This setup has to outlive the loop below, because the last case points CertificatePath into
    // its folder. Its certificate is valid in itself and merely belongs to a different private
    // key.
    ASSERT_EQ(other.Tool({"keygen"}).status, 0);
    const std::string otherCert = other.Cert();

    struct Case {
        // The name only labels a failed check, and spoil turns a good setup into the faulty one.
        const char* name;
        std::function<void(CryptoSetup&)> spoil;
        std::string fault; // the FAIL line's beginning
        // The exact number of failing steps. It is 2 where one change hits two steps: a bad key
        // folder, for instance, fails both PrivateKeyPath and CertificatePath, because both files
        // were moved into it. A count of 1 also demands that a fault is not reported a second time
        // by a later step.
        size_t failures;
    };
    const std::string bin = TRAVIN_BIN_DIR;
    const Case kCases[] = {
        {"no client folder",
         [](CryptoSetup& s) {
             EXPECT_EQ(
                 s.Tool({"reg", "delete", kClientKey, "/v", "QuellonClientFolder", "/f"}).status,
                 0);
         },
         "FAIL client folder: QuellonClientFolder is not set", 2},
        {"folder without the library",
         [](CryptoSetup& s) { s.SetValue(kClientKey, "QuellonClientFolder", s.folder().path()); },
         "FAIL client folder: ", 2},
        {"library missing a name",
         [bin](CryptoSetup& s) {
             // The client folder now leads to a variant of the library that lacks one name. The
             // step for the folder may pass, since the file is there; the step that loads the
             // library has to fail and name what it did not find.
             s.SetValue(kClientKey, "QuellonClientFolder", bin + "/testlibs/missing10");
         },
         "FAIL crypto library: " + bin +
             "/testlibs/missing10/libVTLcrypto_1_0_0_1.dll lacks ASN1_BIT_STRING_new",
         1},
        {"31 characters", [](CryptoSetup& s) { s.WritePhrase(std::string(kPhrase, 31)); },
         "FAIL pass-phrase length: ", 1},
        {"byte-order mark",
         [](CryptoSetup& s) { s.WritePhrase(std::string("\xEF\xBB\xBF") + kPhrase); },
         "FAIL pass-phrase byte-order mark: ", 1},
        {"readable by others", [](CryptoSetup& s) { s.WritePhrase(kPhrase, 0644); },
         "FAIL pass-phrase permissions: ", 1},
        {"wrong pass phrase", [](CryptoSetup& s) { s.WritePhrase(kOtherPhrase); },
         "FAIL private key: ", 1},
        // Sticky or not, another user could plant files beside the pair.
        {"key folder writable by others", [](CryptoSetup& s) { s.MovePairTo("shared", 01777); },
         "FAIL PrivateKeyPath: the folder ", 2},
        {"key folder writable by its group", [](CryptoSetup& s) { s.MovePairTo("shared", 0770); },
         "FAIL CertificatePath: the folder ", 2},
        {"certificate of another key",
         [otherCert](CryptoSetup& s) { s.SetValue(kControlKey, "CertificatePath", otherCert); },
         "FAIL certificate: ", 1},
    };
    // Each case starts from a fresh, complete setup, so that one fault cannot hide or add to
    // another.
    for (const Case& c : kCases) {
        CryptoSetup setup;
        // The pair is made before the fault is planted, so the key is encrypted with kPhrase. That
        // is what makes kOtherPhrase a wrong phrase rather than simply a different one.
        ASSERT_EQ(setup.Tool({"keygen"}).status, 0) << c.name;
        c.spoil(setup);
        ToolRun run = setup.Tool({"doctor"});
        EXPECT_EQ(run.status, 1) << c.name << "\n" << run.out;
        // The newline in front ties the text to the start of a line. It also means that the fault
        // cannot be the very first line of the report.
        EXPECT_NE(run.out.find("\n" + c.fault), std::string::npos) << c.name << "\n" << run.out;
        EXPECT_EQ(CountOf(run.out, "FAIL "), c.failures) << c.name << "\n" << run.out;
        EXPECT_NE(run.out.find(" -- fix: "), std::string::npos) << c.name;
    }
    // The exact texts of the pass-phrase faults.
    CryptoSetup setup;
    // This setup never gets a key pair, so other steps may fail as well. That does not matter
    // here, because only the wording of single lines is looked for.
    setup.WritePhrase(std::string(kPhrase, 31));
    EXPECT_NE(setup.Tool({"doctor"}).out.find("holds 31 characters, not 32"), std::string::npos);
    // Puts the full 32 characters back, so the remaining pass-phrase fault is the group's read
    // permission, which has to be shown in octal.
    setup.WritePhrase(kPhrase, 0640);
    EXPECT_NE(setup.Tool({"doctor"}).out.find("(mode 0640) -- fix: chmod 600 " + setup.Phrase()),
              std::string::npos);
}

// The component takes each setting as it stands, so only an absolute path
// can work: doctor fails every other one, with that fix and no other.
TEST(DoctorTest, SettingsThatAreNotAbsolutePathsFail) {
    // The step is what doctor calls the check and the name is the registry value behind it. They
    // differ in two rows: KeyPassPhraseFile is checked by "pass-phrase file", QuellonClientFolder
    // by "client folder". The row with the tilde counts as relative too, since only a shell would
    // expand it.
    const struct {
        const char* key;
        const char* name;
        const char* value;
        const char* step;
    } kCases[] = {
        {kControlKey, "CertificatePath", "~/rel/cert.pem", "CertificatePath"},
        {kControlKey, "PrivateKeyPath", "rel/key.pem", "PrivateKeyPath"},
        {kControlKey, "KeyPassPhraseFile", "pass.txt", "pass-phrase file"},
        {kClientKey, "QuellonClientFolder", ".", "client folder"},
    };
    for (const auto& c : kCases) {
        CryptoSetup setup;
        // Everything is in place before one setting is made relative, so a failure of that step
        // comes from the form of the path.
        ASSERT_EQ(setup.Tool({"keygen"}).status, 0) << c.name;
        setup.SetValue(c.key, c.name, c.value);
        ToolRun run = setup.Tool({"doctor"});
        EXPECT_EQ(run.status, 1) << c.name << "\n" << run.out;
        // For the third row this looks for "FAIL pass-phrase file: KeyPassPhraseFile is pass.txt,
        // not an absolute path (" at the start of a line.
        EXPECT_NE(run.out.find(std::string("\nFAIL ") + c.step + ": " + c.name + " is " + c.value +
                               ", not an absolute path ("),
                  std::string::npos)
            << c.name << "\n"
            << run.out;
        EXPECT_NE(run.out.find(") -- fix: use an absolute path: travinutil reg add "),
                  std::string::npos)
            << c.name << "\n"
            << run.out;
        // Advice to create a folder would be wrong for a relative path: the folder made would
        // depend on where the command is run.
        EXPECT_EQ(run.out.find("mkdir -p"), std::string::npos) << c.name << "\n" << run.out;
        // The step must not appear a second time as passed, which could happen if the path were
        // also tried from the current folder.
        EXPECT_EQ(run.out.find("PASS " + std::string(c.step) + ":"), std::string::npos)
            << c.name << "\n"
            << run.out;
        // For the client folder "." the library's path would begin with "./"; doctor must not go
        // on to advise replacing a file found that way.
        EXPECT_EQ(run.out.find("replace ./"), std::string::npos) << c.name << "\n" << run.out;
    }
}

// The component refuses a pass-phrase file that another user owns; so does doctor.
TEST(DoctorTest, APassPhraseFileOfAnotherUserFails) {
    // Only root may give a file to another user, so an ordinary run reports this test as skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    CryptoSetup setup;
    ASSERT_EQ(setup.Tool({"keygen"}).status, 0);
    // The mode stays 0600 and root can still read the file, so ownership is the single fault and
    // the count of 1 below holds.
    ASSERT_EQ(::chown(setup.Phrase().c_str(), 65534, 65534), 0);
    ToolRun run = setup.Tool({"doctor"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("\nFAIL pass-phrase permissions: " + setup.Phrase() +
                           " belongs to user 65534"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(CountOf(run.out, "FAIL "), 1u) << run.out;
}

// The component trusts the pair's folders only when every folder above is
// trusted too; doctor names the first that is not.
TEST(DoctorTest, FoldersAboveThePairFailWhenOthersControlThem) {
    // Describes the folder one level above the pair's own folder, which itself stays at 0700 and
    // belongs to the user running the test.
    struct Case {
        const char* name;
        mode_t mode; // of the folder above the pair's
        uid_t owner;
        std::string problem;
    };
    const Case kCases[] = {
        {"writable by others", 0777, ::geteuid(), " is writable by group or others (chmod go-w)"},
        {"another user's", 0755, 65534, " is owned by user 65534, not by this user or root"},
    };
    for (const Case& c : kCases) {
        // Without root the second row is passed over silently, so such a run checks the writable
        // folder only.
        if (c.owner != ::geteuid() && ::geteuid() != 0)
            continue; // giving the folder away needs root
        CryptoSetup setup;
        ASSERT_EQ(setup.Tool({"keygen"}).status, 0) << c.name;
        // The outer folder starts out private and gets its final mode and owner only after the
        // pair has been moved below it. Moving the pair also runs the tool to store the new paths.
        const std::string above = setup.folder().file("above");
        ASSERT_EQ(::mkdir(above.c_str(), 0700), 0);
        setup.MovePairTo("above/keys", 0700);
        ASSERT_EQ(::chmod(above.c_str(), c.mode), 0);
        // When the owner stays the same, the group is the user's own as well, so the call changes
        // nothing and is allowed without root.
        ASSERT_EQ(::chown(above.c_str(), c.owner, c.owner == ::geteuid() ? ::getegid() : 65534), 0);
        ToolRun run = setup.Tool({"doctor"});
        EXPECT_EQ(run.status, 1) << c.name << "\n" << run.out;
        // The message has to name two paths: the pair's folder, above which the search went, and
        // the folder where it found the problem.
        EXPECT_NE(run.out.find("\nFAIL PrivateKeyPath: the folders above " + above +
                               "/keys are not trusted: " + above + c.problem),
                  std::string::npos)
            << c.name << "\n"
            << run.out;
        // Both settings fail, as key and certificate share the folder. The keygen run after this
        // uses --force, so that its status 1 comes from the folder and not from the refusal to
        // replace an existing pair.
        EXPECT_EQ(CountOf(run.out, "FAIL "), 2u) << c.name << "\n" << run.out;
        // As the component refuses to write there.
        EXPECT_EQ(setup.Tool({"keygen", "--force"}).status, 1) << c.name;
    }
}

// A journal beside the key is named with its owner: one that the component
// refuses fails, one of this user's is a warning.
TEST(DoctorTest, NamesAJournalAndItsOwner) {
    CryptoSetup setup;
    ASSERT_EQ(setup.Tool({"keygen"}).status, 0);
    // The journal's name is the key's path with ".replacing" added, so it lies in the same folder
    // as the key.
    const std::string journal = setup.Key() + ".replacing";
    setup.folder().write("key.pem.replacing", "garbage\n");
    // Fixes the mode whatever the umask is, because the failure message further down quotes it as
    // 0600.
    ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
    ToolRun run = setup.Tool({"doctor"});
    EXPECT_NE(run.out.find("\nWARN key pair journal: " + journal + " of user " +
                           std::to_string(::geteuid()) + " is left by an interrupted replacement"),
              std::string::npos)
        << run.out;
    // A journal of the user's own must stay a warning, so no step may fail at this point.
    EXPECT_EQ(CountOf(run.out, "FAIL "), 0u) << run.out;
    if (::geteuid() != 0)
        return; // giving the journal away needs root
    // The same file under another owner turns the warning into a failure. Content and mode are
    // unchanged, so the verdict depends on the owner alone.
    ASSERT_EQ(::chown(journal.c_str(), 65534, 65534), 0);
    run = setup.Tool({"doctor"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("\nFAIL key pair journal: " + journal +
                           " belongs to user 65534 (mode 0600): key creation fails until it is "
                           "gone (decrypt reads the pair as it is) -- fix: look at it, then rm " +
                           journal),
              std::string::npos)
        << run.out;
    EXPECT_EQ(CountOf(run.out, "FAIL "), 1u) << run.out;
}

// doctor reads only what the pass-phrase checks need: a sparse file of 1 GiB
// is counted by its size, within a small address space.
TEST(DoctorTest, AHugePassPhraseFileIsNotRead) {
    CryptoSetup setup;
    ASSERT_EQ(setup.Tool({"keygen"}).status, 0);
    // Growing the file this way keeps the 32 characters at its start and fills the rest with zero
    // bytes that take no disk space. 1 << 30 is 1073741824, the number the report has to show.
    ASSERT_EQ(::truncate(setup.Phrase().c_str(), off_t(1) << 30), 0);
    // Runs in the child before the tool starts, so that the limit does not touch the test program
    // itself. A false result would mean that the child could not be prepared.
    const auto smallAddressSpace = [] {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        return true; // the sanitizers' shadow memory needs a large address space
#else
        // 512 << 20 is 536870912 bytes, half the size of the file. A doctor that read the whole
        // file into memory could not finish under this limit.
        const rlimit limit = {rlim_t(512) << 20, rlim_t(512) << 20};
        return ::setrlimit(RLIMIT_AS, &limit) == 0;
#endif
    };
    ToolRun run = RunTool(setup.folder(), {"doctor"}, "", smallAddressSpace);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // The count must come from the file's size: in a sanitizer build there is no memory limit, and
    // this text is what remains of the check.
    EXPECT_NE(run.out.find("\nFAIL pass-phrase length: " + setup.Phrase() +
                           " holds 1073741824 characters, not 32"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(CountOf(run.out, "FAIL "), 1u) << run.out;
}

// doctor reads a key or certificate file as decrypt does, at most 64 MiB of it:
// a key behind a hole of 4 GiB is not looked for, and doctor says why.
TEST(DoctorTest, AHugeKeyFileIsNotReadWhole) {
    CryptoSetup setup;
    ASSERT_EQ(setup.Tool({"keygen"}).status, 0);
    for (const std::string& path : {setup.Key(), setup.Cert()}) {
        const std::string pem = component_test::ReadFile(path);
        ASSERT_FALSE(pem.empty());
        // Extends the file to 4294967296 bytes and keeps the PEM text at its start. The cast comes
        // before the shift because the value does not fit into a 32-bit int.
        ASSERT_EQ(::truncate(path.c_str(), off_t(4) << 30), 0);
        // Append mode writes behind the hole, so a second copy of the PEM text ends up after the 4
        // GiB. The file is then well over 64 MiB and has to be refused for its size.
        FILE* file = std::fopen(path.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(pem.data(), 1, pem.size(), file), pem.size());
        ASSERT_EQ(std::fclose(file), 0);
    }
    ToolRun run = setup.Tool({"doctor"});
    EXPECT_EQ(run.status, 1) << run.out;
    const std::string tooLarge = "holds more than 64 MiB, more than any key file";
    // The reason in brackets comes from the attempt to open the key. It covers an unreadable file
    // and a too large one in the same words, so both are expected in the text.
    EXPECT_NE(run.out.find("\nFAIL private key: " + setup.Key() +
                           " does not open with the pass phrase (cannot read the file, or it " +
                           tooLarge + ")"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nFAIL certificate: " + setup.Cert() +
                           " is no PEM certificate (cannot read the file, or it " + tooLarge + ")"),
              std::string::npos)
        << run.out;
    // One failure each for the key and the certificate. The decrypt run that follows must end with
    // status 1 too, although its input is no message in any case.
    EXPECT_EQ(CountOf(run.out, "FAIL "), 2u) << run.out;
    // decrypt refuses the same files.
    EXPECT_EQ(setup.Tool({"decrypt"}, "not a message").status, 1);
}

// A crypto library another user could replace is skipped, by the component
// and by doctor, which names it with its owner and mode: one planted in a
// shared folder early in PATH (the variant that lacks a name, so that loading
// it would fail), the client folder's own, and the one VTL_LIBPATH names.
TEST(DoctorTest, NamesEachLibraryOthersCouldReplace) {
    const std::string bin = TRAVIN_BIN_DIR;
    // Both libraries are read from the build's folder and copied later. The checks for empty
    // content stop the test here if a build product cannot be read, before an empty copy leads to
    // confusing reports.
    const std::string planted =
        component_test::ReadFile(bin + "/testlibs/missing10/libVTLcrypto_1_0_0_1.dll");
    const std::string good = component_test::ReadFile(bin + "/libVTLcrypto_1_0_0_1.dll");
    ASSERT_FALSE(planted.empty());
    ASSERT_FALSE(good.empty());
    const auto shareFolder = [](const CryptoSetup& s, const char* name, const std::string& library,
                                mode_t mode) {
        // The library is put in while the folder is still private, and the requested mode comes
        // last. The file itself gets 0755, which others cannot write to, so the folder is what
        // makes it replaceable. A lambda that returns a value cannot use ASSERT, hence EXPECT.
        const std::string folder = s.folder().file(name);
        EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
        s.folder().write(std::string(name) + "/libVTLcrypto_1_0_0_1.dll", library);
        EXPECT_EQ(::chmod((folder + "/libVTLcrypto_1_0_0_1.dll").c_str(), 0755), 0);
        EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
        return folder;
    };
    // The well-known SHA-1 digest of "abc". Getting it proves that a complete library was loaded
    // and used.
    const std::string sha1OfAbc = "a9993e364706816aba3e25717850c26c9cd0d89d\n";

    {
        CryptoSetup setup;
        ASSERT_EQ(setup.Tool({"keygen"}).status, 0);
        const std::string shared = shareFolder(setup, "shared", planted, 01777);
        const std::string file = shared + "/libVTLcrypto_1_0_0_1.dll";
        // The reason depends on who runs the test. An ordinary user cannot give the file away, so
        // the open folder with mode 1777 is the reason. As root the file goes to user 65534, and
        // its own owner and mode are named instead.
        std::string why = "its folder " + shared + " is owned by user " +
                          std::to_string(::geteuid()) + ", mode 1777";
        if (::geteuid() == 0) {
            ASSERT_EQ(::lchown(file.c_str(), 65534, 65534), 0);
            why = "owned by user 65534, mode 0755";
        }
        // Puts the shared folder in front of the inherited PATH, so that a search through PATH
        // meets the planted library first.
        const std::string path = shared + ":" + std::getenv("PATH");
        // Changes PATH in the child only. The string is captured by reference and therefore has to
        // live until both runs below are over.
        const auto withPath = [&path] { return ::setenv("PATH", path.c_str(), 1) == 0; };
        ToolRun run = RunTool(setup.folder(), {"doctor"}, "", withPath);
        EXPECT_NE(run.out.find("\nWARN skipped library: " + file + " (" + why +
                               ") is not loaded: others could replace it -- fix: remove it, or "
                               "take " +
                               shared + " out of PATH\n"),
                  std::string::npos)
            << run.out;
        // The skipped library is only a warning, because the search goes on to one that can be
        // loaded, and the exit status stays 0.
        EXPECT_NE(run.out.find("\nPASS crypto library: "), std::string::npos) << run.out;
        EXPECT_EQ(run.status, 0) << run.out;
        // Loading the planted file would fail for the name it lacks, so the right digest shows
        // that it was really passed over.
        run = RunTool(setup.folder(), {"sha1", "abc"}, "", withPath);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, sha1OfAbc);
    }
    {
        CryptoSetup setup;
        // A complete library this time, so that the write permission of the folder's group is the
        // only reason to refuse it.
        const std::string client = shareFolder(setup, "client", good, 0775);
        setup.SetValue(kClientKey, "QuellonClientFolder", client);
        ToolRun run = setup.Tool({"doctor"});
        // The client folder is a place the administrator has chosen, so the refusal is a failure
        // here, where the entry in PATH led to a warning. This setup has no key pair, so other
        // steps may fail too and are not counted.
        EXPECT_NE(run.out.find("\nFAIL client folder: " + client +
                               "/libVTLcrypto_1_0_0_1.dll (its folder " + client +
                               " is owned by user " + std::to_string(::geteuid()) +
                               ", mode 0775) is not loaded: others could replace it -- fix: "
                               "chown root:root " +
                               client + " " + client + "/libVTLcrypto_1_0_0_1.dll && chmod go-w "),
                  std::string::npos)
            << run.out;
        // The refusal must hold for real work as well: the digest is not computed with some other
        // library.
        EXPECT_EQ(setup.Tool({"sha1", "abc"}).status, 1);
    }
    {
        CryptoSetup setup;
        // VTL_LIBPATH names the folder that the library has to come from. One that others can
        // write to makes doctor fail and sha1 end with status 1, although the client folder still
        // holds a usable library.
        const std::string libPath = shareFolder(setup, "libpath", good, 0777);
        const auto withLibPath = [&libPath] {
            return ::setenv("VTL_LIBPATH", libPath.c_str(), 1) == 0;
        };
        ToolRun run = RunTool(setup.folder(), {"doctor"}, "", withLibPath);
        EXPECT_NE(run.out.find("\nFAIL crypto library: " + libPath +
                               "/libVTLcrypto_1_0_0_1.dll (VTL_LIBPATH; its folder " + libPath +
                               " is owned by user " + std::to_string(::geteuid()) +
                               ", mode 0777) is not loaded: others could replace it"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(RunTool(setup.folder(), {"sha1", "abc"}, "", withLibPath).status, 1);
    }
}

// A registration whose module file went (a purged package) is named with the
// command that removes it, per user and machine-wide.
TEST(DoctorTest, WarnsOfARegistrationWhoseModuleIsMissing) {
    // The path below either root where the class names its module file; the rows put HKCU or HKLM
    // in front of it.
    const std::string kServer =
        "Software\\Classes\\CLSID\\{C5A43980-AD5F-44BE-9C2B-B21B2848C660}\\InprocServer32";
    const struct {
        const char* root;
        const char* whose;
        // The arguments that remove this registration. They differ by --user alone, which picks
        // the user's entry instead of the machine's.
        std::vector<std::string> remove;
    } kCases[] = {
        {"HKCU\\", "per-user", {"unregister", "--user"}},
        {"HKLM\\", "machine-wide", {"unregister"}},
    };
    for (const auto& c : kCases) {
        CryptoSetup setup;
        // The constructor has registered the module machine-wide, so from here on both
        // registrations exist. Each row breaks one of them and leaves the other good.
        ASSERT_EQ(setup.Tool({"register", "--user"}).status, 0);
        const std::string gone = setup.folder().file("gone/TravinUtility.so");
        // /ve writes the key's default value, which holds the module's path. The file it now names
        // was never created, just as after a removed package.
        ToolRun add =
            setup.Tool({"reg", "add", c.root + kServer, "/ve", "/t", "REG_SZ", "/d", gone, "/f"});
        ASSERT_EQ(add.status, 0) << add.err;
        ToolRun run = setup.Tool({"doctor"});
        EXPECT_NE(run.out.find(std::string("\nWARN registrations: the ") + c.whose +
                               " registration of TravinUtility.Crypto names " + gone +
                               ", which is missing -- fix: "),
                  std::string::npos)
            << c.whose << "\n"
            << run.out;
        // Once the broken entry is gone, the other registration is still there and valid, so the
        // step passes again. Removing the wrong one would leave the warning in place.
        ToolRun removed = setup.Tool(c.remove);
        ASSERT_EQ(removed.status, 0) << removed.err;
        EXPECT_NE(setup.Tool({"doctor"}).out.find("\nPASS registrations: "), std::string::npos)
            << c.whose;
    }
}

// HKEY_LOCAL_MACHINE keys that an earlier version kept in the user's store
// are named, with the commands that move them to the machine store.
TEST(DoctorTest, WarnsOfMachineKeysInTheUserStore) {
    TempFolder folder;
    // This test builds both stores by hand instead of using CryptoSetup, which works with a single
    // private store. The user store has to lie at TravinUtility/registry.reg below the
    // configuration folder, because the tool finds it through XDG_CONFIG_HOME.
    const std::string config = folder.file("config");
    const std::string machine = folder.file("machine.reg");
    const std::string user = config + "/TravinUtility/registry.reg";
    ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((config + "/TravinUtility").c_str(), 0700), 0);
    // The store is a registry export in text form. It mixes a machine key, which should move, with
    // a key of the user, which has to stay.
    folder.write("config/TravinUtility/registry.reg",
                 "REGEDIT4\r\n\r\n"
                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantrel\\QuellonClient]\r\n"
                 "\"QuellonClientFolder\"=\"/opt/old\"\r\n\r\n"
                 "[HKEY_CURRENT_USER\\Software\\Kept]\r\n"
                 "\"x\"=\"y\"\r\n\r\n");
    ASSERT_EQ(::chmod(user.c_str(), 0600), 0);
    // The variable for a single store must be unset, or it would take the place of the two
    // separate ones set here.
    const auto twoStores = [&] {
        return ::unsetenv("TRAVINUTILITY_REGISTRY") == 0 &&
               ::setenv("TRAVINUTILITY_MACHINE_REGISTRY", machine.c_str(), 1) == 0 &&
               ::setenv("XDG_CONFIG_HOME", config.c_str(), 1) == 0;
    };
    // Treats the user's file as the whole registry. Only so can the tool reach the
    // HKEY_LOCAL_MACHINE keys in it, which are ignored when there are two stores.
    const auto userStoreAlone = [&] {
        return ::setenv("TRAVINUTILITY_REGISTRY", user.c_str(), 1) == 0;
    };
    ToolRun run = RunTool(folder, {"doctor"}, "", twoStores);
    EXPECT_NE(run.out.find("\nWARN user store: " + user +
                           " holds HKEY_LOCAL_MACHINE keys (SOFTWARE) that are ignored"),
              std::string::npos)
        << run.out;

    // The commands of the fix, in their order.
    const std::string exported = user + ".machine-keys.reg";
    // The commands are carried out below just as the report words them, so a change to the advice
    // has to be made here too.
    EXPECT_NE(run.out.find("TRAVINUTILITY_REGISTRY=" + user +
                           " travinutil reg export \"HKLM\\SOFTWARE\" " + exported +
                           " /y, then as root travinutil reg import " + exported),
              std::string::npos)
        << run.out;
    // The order matters: export from the user's file, import with both stores in use, so that the
    // keys land in the machine store, and delete last. Deleting earlier would lose the only copy
    // if the import failed.
    EXPECT_EQ(
        RunTool(folder, {"reg", "export", "HKLM\\SOFTWARE", exported, "/y"}, "", userStoreAlone)
            .status,
        0);
    EXPECT_EQ(RunTool(folder, {"reg", "import", exported}, "", twoStores).status, 0);
    EXPECT_EQ(RunTool(folder, {"reg", "delete", "HKLM\\SOFTWARE", "/f"}, "", userStoreAlone).status,
              0);

    // The value is now found with two stores in use, which means that it comes from the machine
    // store.
    ToolRun moved =
        RunTool(folder, {"reg", "query", std::string(kClientKey), "/v", "QuellonClientFolder"}, "",
                twoStores);
    EXPECT_NE(moved.out.find("/opt/old"), std::string::npos) << moved.out << moved.err;
    // The delete was limited to HKLM\SOFTWARE, so the user's own key has to survive it.
    EXPECT_EQ(RunTool(folder, {"reg", "query", "HKCU\\Software\\Kept"}, "", twoStores).status, 0);
    EXPECT_NE(RunTool(folder, {"doctor"}, "", twoStores).out.find("\nPASS user store: "),
              std::string::npos);
}

TEST(DoctorTest, ACertificateNearItsEndIsAWarningOnly) {
    CryptoSetup setup;
    // A pair made elsewhere: the key encrypted with the pass phrase, a
    // certificate for 5 days.
    const std::string make = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 "
                             "-aes-256-cbc -pass 'file:" +
                             setup.Phrase() + "' -out '" + setup.Key() +
                             "' 2>/dev/null && openssl req -x509 -key '" + setup.Key() +
                             "' -passin 'file:" + setup.Phrase() +
                             "' -days 5 -subj /CN=Soon -out '" + setup.Cert() + "' 2>/dev/null";
    // The two openssl commands are joined by &&, so a failure of either one stops the test here.
    // Their error output is thrown away; to see the cause, run them by hand.
    ASSERT_EQ(std::system(make.c_str()), 0);
    ToolRun run = setup.Tool({"doctor"});
    // A warning alone does not change the exit status of the text report. With --json it does, as
    // a later test checks.
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("PASS private key: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("PASS certificate: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("WARN certificate dates: "), std::string::npos) << run.out;
    // The number of days is left out of the comparison, since 5 days may already count as 4 when
    // doctor looks.
    EXPECT_NE(run.out.find(" days left) -- fix: travinutil keygen --force"), std::string::npos)
        << run.out;
}

// doctor --json as a monitoring script reads it: Python's json module takes
// the output whole; each object has the five fields; the objects are the
// text report's lines; the exit status tells PASS, FAIL and WARN only apart.
std::string ReadWhole(const std::string& path) {
    // Gives an empty string when the file cannot be opened, so callers have to notice that
    // themselves.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Passes the output through Python's own parser and turns it into one line that can be compared
// with the text report. If the parser or a check in the script fails, the result is an explanation
// instead; it equals no report, so the comparison fails and shows the reason.
std::string JsonSummary(const TempFolder& folder, const std::string& output) {
    folder.write("doctor.json", output);
    // The checks demand exactly these five fields, a null view, no advice on a PASS and some
    // advice on a FAIL; a WARN may have it or not. The objects are printed as "verdict step: what
    // -- fix: advice", in their order and with one space between them.
    const std::string script =
        "import json, sys\n"
        "steps = json.load(open(sys.argv[1]))\n"
        "assert isinstance(steps, list) and steps\n"
        "for s in steps:\n"
        "    assert set(s) == {'step', 'view', 'verdict', 'what', 'fix'}, s\n"
        "    assert s['view'] is None and s['verdict'] in ('PASS', 'WARN', 'FAIL'), s\n"
        "    assert s['verdict'] != 'PASS' or s['fix'] is None, s\n"
        "    assert s['verdict'] != 'FAIL' or s['fix'], s\n"
        "print(' '.join(s['verdict'] + ' ' + s['step'] + ': ' + s['what'] +\n"
        "               (' -- fix: ' + s['fix'] if s['fix'] else '') for s in steps))\n";
    folder.write("check.py", script);
    // The redirection of errors comes last, so a Python traceback lands in summary.txt too and can
    // be quoted.
    const std::string command = "python3 '" + folder.file("check.py") + "' '" +
                                folder.file("doctor.json") + "' > '" + folder.file("summary.txt") +
                                "' 2>&1";
    if (std::system(command.c_str()) != 0)
        return "not JSON as a script reads it: " + ReadWhole(folder.file("summary.txt"));
    std::string summary = ReadWhole(folder.file("summary.txt"));
    // Python's print ends the line, while TextSummary has no line end, so it is cut off here.
    while (!summary.empty() && summary.back() == '\n')
        summary.pop_back();
    return summary;
}

// The text report's lines joined by spaces, as JsonSummary gives them.
std::string TextSummary(std::string text) {
    // Works on its own copy of the text. For example, "PASS a: b\nWARN c: d\n" becomes "PASS a: b
    // WARN c: d": the end is trimmed first, so that no space is left over there.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

TEST(DoctorTest, JsonGivesTheStepsAndTellsTheVerdictsApart) {
    CryptoSetup setup;
    ASSERT_EQ(setup.Tool({"keygen"}).status, 0);
    // Both reports are made from the same unchanged setup, so their steps, order and wording have
    // to agree exactly.
    const ToolRun text = setup.Tool({"doctor"});
    ToolRun json = setup.Tool({"doctor", "--json"});
    EXPECT_EQ(json.status, 0) << json.out;
    EXPECT_EQ(JsonSummary(setup.folder(), json.out), TextSummary(text.out));

    // A FAIL: status 1, its fix in the object.
    setup.WritePhrase(std::string(kPhrase, 31));
    // The text report is run again for the comparison, because the pass phrase has just been
    // changed.
    json = setup.Tool({"doctor", "--json"});
    EXPECT_EQ(json.status, 1) << json.out;
    EXPECT_EQ(JsonSummary(setup.folder(), json.out), TextSummary(setup.Tool({"doctor"}).out));
    // Looks at the raw output, since the summary no longer shows how the field is written,
    // including the space after the colon.
    EXPECT_NE(json.out.find("\"verdict\": \"FAIL\""), std::string::npos) << json.out;
}

TEST(DoctorTest, JsonExitsWithFiveOnWarningsOnly) {
    CryptoSetup setup;
    // A key that opens with the configured phrase and a certificate of 5 days give a setup with a
    // warning and no failure.
    const std::string make = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 "
                             "-aes-256-cbc -pass 'file:" +
                             setup.Phrase() + "' -out '" + setup.Key() +
                             "' 2>/dev/null && openssl req -x509 -key '" + setup.Key() +
                             "' -passin 'file:" + setup.Phrase() +
                             "' -days 5 -subj /CN=Soon -out '" + setup.Cert() + "' 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // The text report keeps its status: nothing fails.
    EXPECT_EQ(setup.Tool({"doctor"}).status, 0);
    // The same setup gives 0 for the text and 5 here, so a script can tell warnings from a clean
    // report and from failures, which give 1.
    const ToolRun json = setup.Tool({"doctor", "--json"});
    EXPECT_EQ(json.status, 5) << json.out;
    EXPECT_NE(JsonSummary(setup.folder(), json.out).find("WARN certificate dates: "),
              std::string::npos)
        << json.out;
}

// A new pass phrase cannot open the key made with the old one: the fixes
// that write one say what it costs.
TEST(DoctorTest, AFixWritingANewPassPhraseSaysTheKeyPairGoesWithIt) {
    CryptoSetup setup;
    ASSERT_EQ(setup.Tool({"keygen"}).status, 0);
    // The whole sentence is compared: it must name both the command for a new pair and the loss of
    // older messages.
    const std::string note = "a new pass phrase needs a new key pair (travinutil keygen --force), "
                             "and messages encrypted for the old certificate can then no longer "
                             "be read";
    setup.WritePhrase(std::string(kPhrase, 31));
    ToolRun run = setup.Tool({"doctor"});
    EXPECT_NE(run.out.find("FAIL pass-phrase length: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(note), std::string::npos) << run.out;
    // The second way to the same advice: with no file at all, another step fails, and it too
    // suggests writing a new phrase. The cost has to be stated there as well.
    ASSERT_EQ(std::remove(setup.Phrase().c_str()), 0);
    run = setup.Tool({"doctor"});
    EXPECT_NE(run.out.find("FAIL pass-phrase file: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(note), std::string::npos) << run.out;
}

TEST(DoctorTest, ReportsTheLoadersOwnError) {
    CryptoSetup setup;
    // A file of the library's name that is no shared object.
    setup.folder().write("libVTLcrypto_1_0_0_1.dll", std::string(256, 'x'));
    // The setup's own folder becomes the client folder. A file of the right name exists there, so
    // that step passes and the fault shows only when the file is loaded.
    setup.SetValue(kClientKey, "QuellonClientFolder", setup.folder().path());
    ToolRun run = setup.Tool({"doctor"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("PASS client folder: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("FAIL crypto library: cannot load"), std::string::npos) << run.out;
    // "invalid ELF header" is the wording of glibc's loader, which doctor passes on unchanged.
    // With another C library this text would differ.
    EXPECT_NE(run.out.find(setup.folder().file("libVTLcrypto_1_0_0_1.dll") +
                           ": invalid ELF header -- fix: replace "),
              std::string::npos)
        << run.out;
}

TEST(ToolAdminTest, HelpForEachCommandAndVersion) {
    TempFolder folder;
    // A new command should be added to this list, as nothing here finds commands by itself.
    for (const char* command : {"call", "register", "unregister", "manifest", "sha1", "keygen",
                                "encrypt", "decrypt", "p12-cn", "doctor", "reg"}) {
        ToolRun help = RunTool(folder, {"help", command});
        EXPECT_EQ(help.status, 0) << command;
        // Searching backwards from position 0 can match only there, so this asks whether the
        // output begins with the usage of this very command.
        EXPECT_EQ(help.out.rfind(std::string("usage:\n  travinutil ") + command, 0), 0u)
            << command << "\n"
            << help.out;
        ToolRun option = RunTool(folder, {command, "--help"});
        EXPECT_EQ(option.status, 0) << command;
        // Both ways of asking must print the same text to standard output, byte for byte.
        EXPECT_EQ(option.out, help.out) << command;
    }
    // An unknown topic is a usage error, which has its own status 2, apart from the 1 for work
    // that failed.
    EXPECT_EQ(RunTool(folder, {"help", "frobnicate"}).status, 2);
    // These words are topics without being in the list above, so only the general start of a usage
    // text is expected.
    for (const char* topic : {"help", "version", "--version"}) {
        ToolRun help = RunTool(folder, {"help", topic});
        EXPECT_EQ(help.status, 0) << topic << "\n" << help.err;
        EXPECT_EQ(help.out.rfind("usage:\n  travinutil ", 0), 0u) << topic << "\n" << help.out;
    }
    ToolRun version = RunTool(folder, {"--version"});
    EXPECT_EQ(version.status, 0);
    // TRAVIN_VERSION is joined to the text by the compiler and therefore has to be defined as a
    // string literal.
    EXPECT_EQ(version.out, "travinutil " TRAVIN_VERSION "\n");
}

TEST(ToolAdminTest, OptionValuesAndStandardInput) {
    CryptoSetup setup;
    ASSERT_EQ(setup.Tool({"keygen"}).status, 0);
    const std::string abc = "a9993e364706816aba3e25717850c26c9cd0d89d\n";
    // A dash and a left-out argument both mean standard input. The digest is that of the three
    // bytes "abc", so nothing may be added to the input.
    EXPECT_EQ(setup.Tool({"sha1", "-"}, "abc").out, abc);
    EXPECT_EQ(setup.Tool({"sha1"}, "abc").out, abc);

    // Uses the form with an equals sign for the option's value. The call succeeds, and its empty
    // result is printed as a bare line end.
    ToolRun null = setup.Tool({"call", "--null=1", "TravinUtility.IPA", "GetManifestInfo"});
    EXPECT_EQ(null.status, 0) << null.err;
    EXPECT_EQ(null.out, "\n");

    // Encrypts with the certificate in the joined form, then sends the message through standard
    // input back to decrypt. The line end after "secret" is added on output.
    ToolRun message = setup.Tool({"encrypt", "--cert=" + setup.Cert(), "secret"});
    ASSERT_EQ(message.status, 0) << message.err;
    ToolRun plain = setup.Tool({"decrypt", "-"}, message.out);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "secret\n");
    const std::string cert = component_test::ReadFile(setup.Cert());
    ToolRun fromStdin = setup.Tool({"encrypt", "--cert", "-", "secret"}, cert);
    EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
    // Standard input can be read only once, so asking for both the certificate and the text from
    // it is refused as wrong usage.
    EXPECT_EQ(setup.Tool({"encrypt", "--cert=-", "-"}, cert).status, 2);
    // A switch that takes no value must reject one instead of quietly ignoring it.
    EXPECT_EQ(setup.Tool({"keygen", "--force=yes"}).status, 2);
}

// The debug lines that decrypt lists after a failure.
std::vector<std::string> ListedDebugLines(const std::string& err) {
    // Collects the lines indented by two spaces that follow the heading and stops at the first
    // line without the indent. "  a\n  b\n" after the heading gives "a" and "b"; without the
    // heading the list is empty.
    std::vector<std::string> lines;
    const std::string head = "travinutil: debug output:\n";
    const size_t at = err.find(head);
    if (at == std::string::npos)
        return lines;
    for (size_t start = at + head.size(); err.compare(start, 2, "  ") == 0;) {
        const size_t end = err.find('\n', start);
        lines.push_back(err.substr(start + 2, end - start - 2));
        start = end + 1;
    }
    return lines;
}

// Splits at line ends without making an empty entry for the last one: "a\nb\n" and "a\nb" both
// give two lines. Empty lines in between are kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// decrypt gives the bytes and the debug lines of the COM route: the message
// as its BSTR argument would hand it on (cut at a NUL, ill-formed UTF-8
// replaced), the plain text as the result would give it back (cut at a NUL,
// ill-formed sequences replaced, also across the pieces it is written in).
TEST(ToolAdminTest, DecryptGivesWhatTheComRouteGives) {
    CryptoSetup setup;
    ASSERT_EQ(setup.Tool({"keygen"}).status, 0);
    const TempFolder& folder = setup.folder();
    // Messages of any plain text bytes, and one for a certificate of another key.
    const auto smime = [&folder](const std::string& name, const std::string& plain,
                                 const std::string& cert) {
        // The plain text goes into a file of its own because it may hold NUL bytes, which a
        // command line cannot carry. -binary stops openssl from converting line ends, so exactly
        // these bytes are encrypted.
        const std::string in = folder.write(name + ".plain", plain);
        const std::string out = folder.file(name);
        const std::string command = "openssl smime -encrypt -binary -aes256 -in " + in + " -out " +
                                    out + " " + cert + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return component_test::ReadFile(out);
    };
    // The configured private key does not belong to this certificate, so a message made for it is
    // well formed and still cannot be opened.
    const std::string otherCert = folder.file("other-cert.pem");
    const std::string makeOther =
        "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=other -days 2 -keyout " +
        folder.file("other-key.pem") + " -out " + otherCert + " 2>/dev/null";
    ASSERT_EQ(std::system(makeOther.c_str()), 0);

    // 65536, the size of the pieces in which the plain text is written. The offsets below are
    // worked out from it, so it has to follow if that size changes.
    const size_t kPiece = size_t(1) << 16;
    std::string large(3 * kPiece + 77, 'x');
    large.replace(kPiece - 1, 3, "\xE2\x82\xAC"); // across a piece's end
    large.replace(2 * kPiece - 1, 2, "\xE2\x82"); // cut off at a piece's end
    // Starts at 196606, two bytes before the end of the third piece, so the four-byte character is
    // split in the middle. The replacements above are each as long as what they replace, so the
    // offsets stay valid.
    large.replace(3 * kPiece - 2, 4, "\xF0\x9F\x98\x80");
    // The letter e is written as \x65 because a plain e right after \x9F would be read as another
    // digit of that escape.
    ToolRun made =
        setup.Tool({"encrypt", "--cert", setup.Cert(), "gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string message = made.out;
    // 3 << 20 is 3145728 letters, with a four-byte character at the end. The text is handed over
    // as a file with "@", as it is too long for a command-line argument.
    const std::string bigPlain = std::string(3 << 20, 'a') + "\xF0\x9F\x98\x80 end";
    ToolRun big =
        setup.Tool({"encrypt", "--cert", setup.Cert(), "@" + folder.write("big", bigPlain)});
    ASSERT_EQ(big.status, 0) << big.err;

    // Rows with a NUL byte give the length to std::string, which would otherwise stop at the NUL:
    // "before\0after" has 6 + 1 + 5 = 12 bytes.
    const struct {
        const char* name;
        std::string message;
        bool decrypts;
    } kCases[] = {
        {"made by encrypt", message, true},
        {"of 3 MiB", big.out, true},
        {"ill-formed plain text",
         smime("illformed", "ab\xC0\x80 \xED\xA0\x80 \xFF\xE2\x82", setup.Cert()), true},
        {"plain text cut at a NUL", smime("nul", std::string("before\0after", 12), setup.Cert()),
         true},
        {"ill-formed across pieces", smime("pieces", large, setup.Cert()), true},
        {"NUL after the message", message + std::string("\0junk", 5), true},
        {"CRLF line ends",
         [&message] {
             // Turns each line feed into a carriage return and a line feed, as a message that came
             // by mail would have them. The lambda is called on the spot, so the row holds the
             // finished text.
             std::string crlf;
             for (char c : message)
                 crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }(),
         true},
        {"ill-formed header", "X-Junk: \xFF\xC0\n" + message, true},
        {"for another key", smime("other", "secret", otherCert), false},
        {"garbage", "not a message", false},
        {"ill-formed garbage", "\xFF\xFE\x80 \xE2\x82", false},
        {"empty", "", false},
        {"a NUL first", std::string("\0", 1) + message, false},
    };
    // Each message takes three routes: through the COM object, through decrypt with a file, and
    // through decrypt with standard input. The COM route is the measure for the other two.
    for (const auto& c : kCases) {
        const std::string file = folder.write("case.msg", c.message);
        // --trace sends the debug lines to standard error, where they are picked up below for the
        // comparison.
        const ToolRun com =
            setup.Tool({"call", "--trace", "TravinUtility.Crypto.1", "Decrypt", "@" + file});
        const ToolRun direct = setup.Tool({"decrypt", file});
        const ToolRun piped = setup.Tool({"decrypt"}, c.message);
        // The call itself succeeds even if the message cannot be decrypted. The failure shows as
        // an empty result, printed as a single line end.
        ASSERT_EQ(com.status, 0) << c.name << "\n" << com.err;
        EXPECT_EQ(com.out != "\n", c.decrypts) << c.name << "\n" << com.err;
        // On failure decrypt prints nothing at all, while the COM route still prints its line end;
        // that one difference is allowed. EXPECT_TRUE instead of EXPECT_EQ keeps megabytes of text
        // out of a failure message.
        EXPECT_TRUE(direct.out == com.out || (com.out == "\n" && direct.out.empty())) << c.name;
        EXPECT_TRUE(piped.out == direct.out) << c.name;
        EXPECT_EQ(direct.status, c.decrypts ? 0 : 1) << c.name << "\n" << direct.err;
        EXPECT_EQ(piped.status, direct.status) << c.name;
        if (c.decrypts) {
            // A successful decrypt must be silent on standard error, and there are no debug lines
            // to compare.
            EXPECT_EQ(direct.err, "") << c.name;
            continue;
        }
        // The same debug lines, listed after the failure.
        const std::vector<std::string> lines = Lines(com.err);
        // The COM route's error output holds nothing except debug lines, so all of it is compared,
        // in order.
        EXPECT_EQ(ListedDebugLines(direct.err), lines) << c.name << "\n" << direct.err;
        EXPECT_EQ(ListedDebugLines(piped.err), lines) << c.name << "\n" << piped.err;
        // The remark that there was no debug output has to appear exactly when the COM route wrote
        // none either.
        EXPECT_EQ(direct.err.find("no debug output was written") != std::string::npos,
                  lines.empty())
            << c.name << "\n"
            << direct.err;
    }
}

TEST(ToolAdminTest, KeygenKeepsAnExistingPairWithoutForce) {
    CryptoSetup setup;
    ASSERT_EQ(setup.Tool({"keygen"}).status, 0);
    // The inode numbers show whether the files themselves were replaced, which equal names cannot
    // tell.
    const unsigned long long key = Inode(setup.Key());
    const unsigned long long cert = Inode(setup.Cert());
    ToolRun again = setup.Tool({"keygen"});
    EXPECT_EQ(again.status, 1);
    // The refusal has to point to the option that allows the replacement.
    EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
    EXPECT_EQ(Inode(setup.Key()), key);
    EXPECT_EQ(Inode(setup.Cert()), cert);
    ToolRun forced = setup.Tool({"keygen", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    // Relies on the new files being made while the old ones still exist. A file system may give a
    // freed number to the next file, and then the two would look the same.
    EXPECT_NE(Inode(setup.Key()), key);
    EXPECT_NE(Inode(setup.Cert()), cert);
}

TEST(ToolAdminTest, ManifestWithoutReportExitsOne) {
    CryptoSetup setup;
    // One file does not exist and the other breaks off inside its first tag; both have to end in
    // the same message. Nothing may go to standard output, so a script cannot take the failure for
    // a report.
    for (const std::string& file :
         {setup.folder().file("missing.plist"), setup.folder().write("junk.plist", "<plist")}) {
        ToolRun run = setup.Tool({"manifest", file});
        EXPECT_EQ(run.status, 1) << file;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("no report for " + file), std::string::npos) << run.err;
    }
}

TEST(ToolAdminTest, FailuresNameTheStoreAndTheResult) {
    TempFolder folder;
    // A fresh store without any registration, kept apart from the folder in which the tool runs.
    component_test::PrivateRegistry registry;
    struct Case {
        std::vector<std::string> args;
        std::string name;
    };
    // The first name is no registered ProgID, so it cannot be turned into a class identifier. The
    // second is a well-formed identifier that nothing has registered. The two results differ and
    // each has to be shown with its number and its name.
    const Case kCases[] = {
        {{"call", "No.Such.Class", "M"}, "0x800401F3 (CO_E_CLASSSTRING)"},
        {{"call", "{00000000-0000-0000-0000-0000000000AB}", "M"},
         "0x80040154 (REGDB_E_CLASSNOTREG)"},
    };
    for (const Case& c : kCases) {
        ToolRun run = RunTool(folder, c.args);
        // Status 3 stands for a failed activation, so a script can tell it from wrong usage and
        // from a failed call.
        EXPECT_EQ(run.status, 3);
        EXPECT_NE(run.err.find(c.name), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("in the registry store " + registry.path()), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("travinutil register"), std::string::npos) << run.err;
    }
}

// The password is a line of at most 4096 bytes; a longer one, or an input
// that never ends, is refused without being held.
TEST(ToolAdminTest, P12PasswordIsALineOfAtMost4096Bytes) {
    CryptoSetup setup;
    // This file never exists. A password that is accepted therefore leads on to status 1 for the
    // file, while a refused one ends with 2, and the statuses tell how far the command got.
    const std::string p12 = setup.folder().file("missing.p12");
    // The line end does not count: 4096 letters followed by a carriage return and a line feed are
    // still within the limit.
    const std::string longest = setup.folder().write("longest", std::string(4096, 'p') + "\r\n");
    const std::string tooLong = setup.folder().write("too-long", std::string(4097, 'p'));
    // Runs in the child and puts /dev/zero in the place of standard input. It yields neither a
    // line end nor an end of file, so only the limit can stop the reading.
    const auto zeroInput = [] {
        const int zero = open("/dev/zero", O_RDONLY);
        return zero >= 0 && dup2(zero, 0) == 0;
    };
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::function<bool()> inChild;
        int status;
    } kCases[] = {
        {"4096 bytes", {"p12-cn", "--password-file", longest, p12}, nullptr, 1},
        {"4097 bytes", {"p12-cn", "--password-file=" + tooLong, p12}, nullptr, 2},
        {"/dev/zero", {"p12-cn", "--password-file=/dev/zero", p12}, nullptr, 2},
        {"standard input from /dev/zero", {"p12-cn", p12}, zeroInput, 2},
        {"- from /dev/zero", {"p12-cn", "--password-file", "-", p12}, zeroInput, 2},
    };
    for (const auto& c : kCases) {
        ToolRun run = RunTool(setup.folder(), c.args, "", c.inChild);
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
        // The message about the length must appear in every case with status 2 and in no other.
        EXPECT_EQ(run.err.find("is longer than 4096 bytes") != std::string::npos, c.status == 2)
            << c.name << "\n"
            << run.err;
    }
}

// Output that cannot be written (a full disk, a closed standard output) is a
// failure with a message, whatever the command.
TEST(ToolAdminTest, FailedWritesOfTheOutputExitOne) {
    CryptoSetup setup;
    ASSERT_EQ(setup.Tool({"keygen"}).status, 0);
    ToolRun message = setup.Tool({"encrypt", "--cert", setup.Cert(), "secret"});
    ASSERT_EQ(message.status, 0) << message.err;
    // Saved beforehand, because decrypt needs a message that it can really read; otherwise it
    // would fail before writing anything.
    const std::string messageFile = setup.folder().write("message.txt", message.out);
    // Commands that would succeed with a working output in this setup, so status 1 below can be
    // put down to the failed write.
    const std::vector<std::vector<std::string>> kCommands = {
        {"--version"},
        {"help"},
        {"sha1", "abc"},
        {"call", "TravinUtility.Crypto", "SHA1", "abc"},
        {"encrypt", "--cert", setup.Cert(), "secret"},
        {"decrypt", messageFile},
        {"manifest", TRAVIN_SAMPLES_DIR "/Info.plist"},
        {"reg", "query", kClientKey},
        {"doctor"},
    };
    const struct {
        const char* name;
        std::function<bool()> inChild;
        std::string reason;
    } kOutputs[] = {
        {"/dev/full",
         [] {
             // Opening /dev/full succeeds; only writing to it fails, as on a full disk. The
             // program therefore learns of the error when its output is really written.
             const int full = open("/dev/full", O_WRONLY);
             return full >= 0 && dup2(full, 1) == 1;
         },
         "No space left on device"},
        {"closed", [] { return close(1) == 0; }, "Bad file descriptor"},
    };
    for (const auto& output : kOutputs) {
        for (const auto& command : kCommands) {
            ToolRun run = RunTool(setup.folder(), command, "", output.inChild);
            EXPECT_EQ(run.status, 1) << output.name << " " << command[0] << "\n" << run.err;
            // The system's own reason has to be part of the message, so a full disk can be told
            // from a closed descriptor.
            EXPECT_NE(run.err.find("travinutil: cannot write standard output: " + output.reason),
                      std::string::npos)
                << output.name << " " << command[0] << "\n"
                << run.err;
        }
    }
}

// Reads what the child writes to the terminal until it holds text or the
// child closes it.
bool ReadUntil(int fd, std::string& seen, const std::string& text) {
    char buffer[256];
    // Searches all the text gathered so far, so words split over two reads are found. Text that
    // has arrived earlier ends the loop without another read.
    while (seen.find(text) == std::string::npos) {
        pollfd p = {fd, POLLIN, 0};
        // The 20 seconds apply to each wait and start anew with every piece of output. A timeout
        // gives false, just like the end of the output.
        if (::poll(&p, 1, 20000) <= 0)
            return false;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // On Linux, reading fails with an error once the child has closed its side of the
        // terminal, so a negative result is a normal end here as well.
        if (n <= 0)
            return false;
        seen.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

TEST(ToolAdminTest, P12PasswordAtATerminalIsNotEchoed) {
    CryptoSetup setup;
    ASSERT_EQ(std::system(("sh '" TRAVIN_CRYPTO_TEST_DIR "/make-p12-fixtures.sh' '" +
                           setup.folder().path() + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string p12 = setup.folder().file("alpha.p12");
    int master = -1;
    // The child gets a new terminal as its standard input, output and error, and the parent holds
    // the other end. The tool then behaves as it would for a person.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // execv wants arguments that are not const, so the child makes its own strings. If the
        // start fails, the child leaves at once with 127 and does not run the rest of the test
        // program.
        std::string tool = TRAVINUTIL_PATH;
        std::string command = "p12-cn";
        std::string file = p12;
        char* argv[] = {&tool[0], &command[0], &file[0], nullptr};
        ::execv(tool.c_str(), argv);
        ::_exit(127);
    }
    std::string seen;
    // Typing has to wait for the prompt: what arrives before the tool has turned the echo off
    // would be shown by the terminal, and the test would fail for no good reason.
    const bool prompted = ReadUntil(master, seen, "Password: ");
    EXPECT_TRUE(prompted) << seen;
    if (prompted) {
        const char typed[] = "secret\n";
        // One byte less than the array, so that its closing NUL is not typed.
        EXPECT_EQ(::write(master, typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));
        ReadUntil(master, seen, "\nAlpha");
    }
    // Until the child closes the terminal; a child still waiting then is stopped.
    ReadUntil(master, seen, "<end of output>");
    // ReadUntil was just given text that never comes, to collect everything up to the close or a
    // timeout. If the name is still absent, the child may be waiting for input, and waitpid would
    // then block for good. The process has not been reaped yet, so the number still belongs to it.
    if (seen.find("Alpha") == std::string::npos)
        ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_NE(seen.find("Alpha"), std::string::npos) << seen;
    // seen holds everything the terminal showed, from the prompt to the end, so an echo at any
    // moment is caught.
    EXPECT_EQ(seen.find("secret"), std::string::npos) << "the password was echoed:\n" << seen;

    // Not at a terminal: the first line of standard input or of the file.
    const std::string passwordFile = setup.folder().write("pw.txt", "secret\n");
    // All three runs get the password on standard input. The first two take it from there and the
    // third from the file, and the result must be the same.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"p12-cn", p12},
          {"p12-cn", "--password-file", "-", p12},
          {"p12-cn", "--password-file=" + passwordFile, p12}}) {
        ToolRun run = setup.Tool(args, "secret\n");
        EXPECT_EQ(run.status, 0) << args[1] << "\n" << run.err;
        EXPECT_EQ(run.out, "Alpha\n") << args[1];
        // Without a terminal there is nobody to ask, so no prompt may appear.
        EXPECT_EQ(run.err.find("Password"), std::string::npos) << args[1];
    }
}

// A failed call whose input is at fault says what is wrong with it, not to
// run doctor, which checks the set-up only.
TEST(ToolAdminTest, InputFaultsAreNamed) {
    CryptoSetup setup;
    ASSERT_EQ(setup.Tool({"keygen"}).status, 0);
    ASSERT_EQ(std::system(("sh '" TRAVIN_CRYPTO_TEST_DIR "/make-p12-fixtures.sh' '" +
                           setup.folder().path() + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string p12 = setup.folder().file("alpha.p12");
    const std::string notPem = setup.folder().write("cert.txt", "not a certificate\n");
    const std::string wrong = setup.folder().write("wrong.txt", "wrong\n");
    const std::string right = setup.folder().write("right.txt", "secret\n");
    // The message is the start of what the command must print. Each row has one input at fault and
    // keeps the others good, for example the wrong password with an intact file.
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string message;
    } kCases[] = {
        {{"encrypt", "--cert", notPem, "secret"},
         "",
         "travinutil: encrypt: " + notPem + " holds no PEM certificate ("},
        {{"encrypt", "--cert", "-", "@" + right},
         "garbage",
         "travinutil: encrypt: standard input holds no PEM certificate ("},
        {{"p12-cn", "--password-file", wrong, p12},
         "",
         "travinutil: p12-cn: the password does not open " + p12},
        {{"p12-cn", "--password-file", right, notPem},
         "",
         "travinutil: p12-cn: " + notPem + " is not a PKCS#12 file"},
        {{"p12-cn", "--password-file", right, setup.folder().file("nosuch.p12")},
         "",
         "travinutil: p12-cn: cannot read " + setup.folder().file("nosuch.p12") +
             ": No such file or directory"},
    };
    for (const auto& c : kCases) {
        ToolRun run = setup.Tool(c.args, c.input);
        EXPECT_EQ(run.status, 1) << c.args[0] << " " << c.args.back() << "\n" << run.err;
        // Position 0 means that the explanation comes first, with nothing printed ahead of it.
        EXPECT_EQ(run.err.find(c.message), 0u) << c.args.back() << "\n" << run.err;
        EXPECT_EQ(run.err.find("doctor"), std::string::npos) << c.args.back() << "\n" << run.err;
    }
    // The counterpart to the rows above: the same file and the right password do work, so the
    // failures come from the inputs that were changed.
    ToolRun good = setup.Tool({"p12-cn", "--password-file", right, p12});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, "Alpha\n");
}

// The manual page names the environment, the files and the exit statuses.
TEST(ToolAdminTest, ManualPageHasEnvironmentFilesAndExitStatus) {
    const std::string page = component_test::ReadFile(TRAVIN_MANPAGE);
    ASSERT_FALSE(page.empty());
    size_t at = 0;
    for (const char* section : {".SH EXIT STATUS", ".SH ENVIRONMENT", ".SH FILES"}) {
        // The line ends on both sides make this match a heading only, not a mention in running
        // text.
        const size_t found = page.find(std::string("\n") + section + "\n");
        EXPECT_NE(found, std::string::npos) << section;
        // Each heading has to come after the one before it, which fixes the order of the three
        // sections.
        EXPECT_GT(found, at) << section;
        at = found;
    }
    // Mentions anywhere in the page are enough here; the text "activation failed" stands for the
    // table of exit statuses, which the last check wants exactly once.
    for (const char* name :
         {"TRAVINUTILITY_REGISTRY", "TRAVINUTILITY_MACHINE_REGISTRY", "TRAVINUTILITY_DEBUG_OUTPUT",
          "VTL_LIBPATH", "/var/lib/travinutility/machine.reg",
          "~/.config/TravinUtility/registry.reg", "activation failed"})
        EXPECT_NE(page.find(name), std::string::npos) << name;
    // The table is in its own section, not repeated in every command's.
    EXPECT_EQ(CountOf(page, "activation failed"), 1u);
}

} // namespace
