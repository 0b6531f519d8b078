// travinutil end to end: registration into a private store, calls by
// ProgID, reg, and the exit statuses.
#include "ToolRunner.h"

#include <CryptoBindingList.h>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using component_test::RunTool;
using component_test::ToolRun;

// Each test runs the built program in child processes against the store that m_registry sets up,
// so what one child registers or adds is there for the next one in the same test. GoogleTest
// builds a new fixture object for each test, which is why most tests start by running register
// themselves. Calls within a test depend on their order.
class ToolTest : public ::testing::Test {
protected:
    // The child's streams go to the files stdin, stdout and stderr in the registry's folder, and
    // the next run overwrites them. Results stay valid because RunTool has read them into the
    // ToolRun. A test must not use those three names for files of its own. A status of 127 means
    // the program was not started, and -1 that it did not exit normally.
    ToolRun Tool(const std::vector<std::string>& args, const std::string& input = "") {
        return RunTool(m_registry.folder(), args, input);
    }

    std::string Sample() const { return std::string(TRAVIN_SAMPLES_DIR) + "/Info.plist"; }
    // The closing newline is the one the program prints after a result. A call that returns an
    // empty text therefore prints just "\n", which other tests compare with.
    std::string SampleReport() const {
        return component_test::ExpectedReport({{"CFBundleDisplayName", "Field Notes"},
                                               {"CFBundleExecutable", "FieldNotes"},
                                               {"CFBundleIdentifier", "com.example.fieldnotes"},
                                               {"CFBundleShortVersionString", "2.4.1"},
                                               {"CFBundleVersion", "241"},
                                               {"MinimumOSVersion", "12.0"}}) +
               "\n";
    }

    component_test::PrivateRegistry m_registry;
};

TEST_F(ToolTest, RegisterCallUnregister) {
    // No module is named here, and the expected output shows that the default is the one at
    // TRAVIN_MODULE_PATH. The status check is an ASSERT because the calls below need the
    // registration.
    ToolRun reg = Tool({"register"});
    ASSERT_EQ(reg.status, 0) << reg.err;
    EXPECT_EQ(reg.out, "DllRegisterServer in " + std::string(TRAVIN_MODULE_PATH) +
                           " succeeded.\nregistry store written: " + m_registry.path() + "\n");

    ToolRun call = Tool({"call", "TravinUtility.IPA", "GetManifestInfo", Sample()});
    EXPECT_EQ(call.status, 0) << call.err;
    EXPECT_EQ(call.out, SampleReport());
    EXPECT_EQ(call.err, "");

    // A class may be given by its CLSID in place of its ProgID, and the method name is matched
    // without regard to case, so this must give the same report as the call above.
    ToolRun byClsid =
        Tool({"call", "{ABA7CE1F-5345-478F-8A17-0F3E61439B62}", "getmanifestinfo", Sample()});
    EXPECT_EQ(byClsid.status, 0) << byClsid.err;
    EXPECT_EQ(byClsid.out, SampleReport());

    ToolRun manifest = Tool({"manifest", Sample()});
    EXPECT_EQ(manifest.status, 0) << manifest.err;
    EXPECT_EQ(manifest.out, SampleReport());

    ToolRun unreg = Tool({"unregister"});
    ASSERT_EQ(unreg.status, 0) << unreg.err;
    // With the registration gone the ProgID leads to no class. That is status 3, a failure before
    // any method runs, with nothing on standard output and a hexadecimal code in the message.
    ToolRun gone = Tool({"call", "TravinUtility.IPA", "GetManifestInfo", Sample()});
    EXPECT_EQ(gone.status, 3);
    EXPECT_EQ(gone.out, "");
    EXPECT_NE(gone.err.find("0x"), std::string::npos) << gone.err;
}

// manifest reads the file through the manifest library, and gives the bytes
// that the COM route gives: the same report, each ill-formed UTF-8 sequence
// of the file replaced as the BSTR's conversion does, also where it falls at
// the end of a piece of the streamed output.
TEST_F(ToolTest, ManifestGivesTheBytesOfTheComRoute) {
    ASSERT_EQ(Tool({"register"}).status, 0);
    // Key and value go into the XML as they are, without escaping. The caller can thus plant raw
    // ill-formed bytes, but must write an ampersand as &amp; itself. The second entry, Other, puts
    // more output after the value under test.
    const auto xml = [](const std::string& key, const std::string& value) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>" +
               key + "</key><string>" + value + "</string><key>Other</key><integer>1</integer>" +
               "</dict></plist>\n";
    };
    // A piece is 262144 bytes. The offsets below count within the value, while the pieces divide
    // the whole output, which has other text before the value; hence positions some 40 bytes short
    // of a multiple of kPiece. Each replacement is as long as what it replaces, so the value stays
    // 786432 bytes and later offsets do not shift.
    const size_t kPiece = size_t(1) << 18;
    std::string large(3 * kPiece, 'a');
    large.replace(kPiece - 40, 3, "\xE2\x82\xAC"); // across the first piece's end
    large.replace(2 * kPiece - 39, 2, "\xE2\x82"); // cut off there
    large.replace(3 * kPiece - 100, 4, "\xF0\x9F\x98\x80");
    // The ill-formed file holds one case of each kind: C0 80 is an overlong form, ED A0 80 a
    // surrogate, 80 BF continuation bytes without a lead, F4 90 80 80 a value above U+10FFFF, and
    // E2 82 a sequence cut short.
    std::vector<std::string> files = {
        Sample(),
        m_registry.folder().write("escapes.plist", xml("Tab\tQuote\"", "back\\slash\x01&amp;")),
        m_registry.folder().write(
            "illformed.plist", xml("K\xC0\x80", "\xED\xA0\x80 \x80\xBF \xF4\x90\x80\x80 \xE2\x82")),
        m_registry.folder().write("large.plist", xml("Large", large)),
        m_registry.folder().write("empty.plist", "<plist><dict/></plist>"),
    };
    for (const char* name :
         {"info.plistlib.bplist", "kinds.plistutil.bplist", "handmade-strings.bplist",
          "zerobyte.plistlib.bplist", "kinds.plistlib.xml"})
        files.push_back(std::string(TRAVIN_PLIST_FIXTURES_DIR) + "/" + name);
    for (const std::string& file : files) {
        const ToolRun com = Tool({"call", "TravinUtility.IPA", "GetManifestInfo", file});
        const ToolRun direct = Tool({"manifest", file});
        ASSERT_EQ(com.status, 0) << file << "\n" << com.err;
        EXPECT_EQ(direct.status, 0) << file << "\n" << direct.err;
        // A route that finds no report still exits 0 and prints a lone newline. Asking for more
        // than one byte keeps two empty results from passing as equal, and it holds for the empty
        // dictionary too.
        EXPECT_GT(com.out.size(), 1u) << file;
        EXPECT_TRUE(direct.out == com.out) << file; // not printed: large and not UTF-8
    }
    // A name that is not UTF-8 reaches the library as the COM route hands it.
    const std::string latin1 = m_registry.folder().write("caf\xE9.plist", xml("K", "v"));
    // The file exists under the raw byte E9, yet neither route gets a report from it. The call
    // prints an empty result, while manifest, which reports failures, exits 1.
    EXPECT_EQ(Tool({"call", "TravinUtility.IPA", "GetManifestInfo", latin1}).out, "\n");
    EXPECT_EQ(Tool({"manifest", latin1}).status, 1);
}

// Only the commands that need a crypto library load OpenSSL's libcrypto: the
// loader's own account (LD_DEBUG=libs) of a report and of a digest.
TEST_F(ToolTest, OnlyCryptoWorkLoadsLibcrypto) {
    ASSERT_EQ(Tool({"register"}).status, 0);
    // LD_DEBUG=libs makes the dynamic loader write its library searches to standard error, where
    // RunTool collects them. The variables are set in the child between fork and execv, so the
    // test process and later runs keep their own environment.
    const auto loads = [this](const std::vector<std::string>& args) {
        const ToolRun run = RunTool(m_registry.folder(), args, "", [] {
            return ::setenv("LD_DEBUG", "libs", 1) == 0 &&
                   ::setenv("VTL_LIBPATH", TRAVIN_BIN_DIR, 1) == 0;
        });
        // Without this check a run that failed early would look like one that does not need
        // libcrypto.
        EXPECT_EQ(run.status, 0) << run.err;
        return run.err.find("libcrypto.so") != std::string::npos;
    };
    EXPECT_FALSE(loads({"manifest", Sample()}));
    EXPECT_FALSE(loads({"call", "TravinUtility.IPA", "GetManifestInfo", Sample()}));
    // The positive case shows that the search string does turn up in the loader's output, without
    // which the two EXPECT_FALSE lines above would prove little.
    EXPECT_TRUE(loads({"call", "TravinUtility.Crypto", "SHA1", "abc"}));
}

TEST_F(ToolTest, ArgumentForms) {
    ASSERT_EQ(Tool({"register"}).status, 0);
    // The file's content is the argument, and here that content is itself a path: @path.txt
    // becomes the path of the sample, which GetManifestInfo then opens. The next call takes the
    // same path from standard input.
    std::string pathFile = m_registry.folder().write("path.txt", Sample());
    ToolRun fromFile = Tool({"call", "TravinUtility.IPA", "GetManifestInfo", "@" + pathFile});
    EXPECT_EQ(fromFile.out, SampleReport()) << fromFile.err;
    ToolRun fromStdin = Tool({"call", "TravinUtility.IPA", "GetManifestInfo", "@-"}, Sample());
    EXPECT_EQ(fromStdin.out, SampleReport()) << fromStdin.err;

    // @@x is the text @x: here a file of that name in no folder.
    ToolRun at = Tool({"call", "TravinUtility.IPA", "GetManifestInfo", "@@" + Sample()});
    // The call itself works, since a path that leads to no file gives an empty report and not an
    // error. Had @@ been read as an argument file, the status would be 2, as for the missing file
    // below.
    EXPECT_EQ(at.status, 0);
    EXPECT_EQ(at.out, "\n");

    // --null 1 supplies the first argument as a null, so the method gets the one argument it takes
    // although no text follows. Without the option the same command line exits 4, as ExitStatuses
    // checks.
    ToolRun null = Tool({"call", "--null", "1", "TravinUtility.IPA", "GetManifestInfo"});
    EXPECT_EQ(null.status, 0) << null.err;
    EXPECT_EQ(null.out, "\n");

    // An argument file that cannot be read is a usage error, status 2, unlike a path handed to the
    // method that leads nowhere.
    ToolRun missing = Tool(
        {"call", "TravinUtility.IPA", "GetManifestInfo", "@" + m_registry.folder().file("none")});
    EXPECT_EQ(missing.status, 2);
}

// Arguments from files that cannot be one: a folder, a file past the limit,
// a device that never ends. Each is a usage error naming the file.
TEST_F(ToolTest, ArgumentFilesRefused) {
    ASSERT_EQ(Tool({"register"}).status, 0);
    const std::string large = m_registry.folder().file("large");
    {
        const int fd = open(large.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // The size is 2^30 + 1 = 1073741825 bytes, one byte past 1 GiB.
        ASSERT_EQ(ftruncate(fd, (off_t(1) << 30) + 1), 0); // sparse: no disk space taken
        close(fd);
    }
    // /dev/zero has no end and reports no useful size, so a check of the size alone would not stop
    // it. RunTool waits without a time limit, so a child that kept reading would hang the test.
    const std::string kFiles[] = {m_registry.folder().path(), large, "/dev/zero"};
    for (const std::string& file : kFiles) {
        ToolRun run = Tool({"call", "TravinUtility.Crypto", "SHA1", "@" + file});
        EXPECT_EQ(run.status, 2) << file << "\n" << run.err;
        EXPECT_EQ(run.out, "") << file;
        // Position 0 means that the message opens standard error, with nothing printed before it.
        EXPECT_EQ(run.err.find("travinutil: cannot read " + file), 0u) << run.err;
    }
}

// A large argument file is converted a block at a time: sequences cut by the
// blocks' ends, valid or not, convert as the whole text does.
TEST_F(ToolTest, LargeArgumentFilesConvertAsTheWholeText) {
    ASSERT_EQ(Tool({"register"}).status, 0);
    const size_t kMiB = size_t(1) << 20;
    // Past 8 MiB the argument's memory is made by several threads.
    std::string text(9 * kMiB + 100, 'x');
    // Each offset sets a sequence against a block end. For example, four bytes at kMiB - 1 cover
    // 1048575 to 1048578, one byte before the first end and three after it. The literal "\xE2\x82"
    // is kept apart from "A" because A is a hexadecimal digit and would otherwise join the escape.
    const struct {
        size_t at;
        std::string bytes;
    } kPieces[] = {
        {kMiB - 1, "\xF0\x9F\x98\x80"}, // a pair of surrogates across the first end
        {2 * kMiB - 2, "\xE2\x82\xAC"}, // three bytes across the second
        {3 * kMiB - 2, "\xE2\x82"
                       "A"},            // a cut-off sequence at the third
        {4 * kMiB - 3, "\xF0\x90\x80"}, // and one that ends the block
        {5 * kMiB - 1, "\x80\xBF"},     // continuation bytes with no lead
        {9 * kMiB - 1, "\xC3\xA9"},     // and two bytes across the last
    };
    // Each piece replaces as many bytes as it has, so the text keeps its length and the later
    // offsets still meet their block ends.
    for (const auto& piece : kPieces)
        text.replace(piece.at, piece.bytes.size(), piece.bytes);
    const std::string file = m_registry.folder().write("large.txt", text);
    const auto withLibrary = [] { return setenv("VTL_LIBPATH", TRAVIN_BIN_DIR, 1) == 0; };
    // Standard input is read into one text and converted whole; a file, by
    // call and by sha1 alike, a block at a time.
    ToolRun whole = RunTool(m_registry.folder(), {"call", "TravinUtility.Crypto", "SHA1", "@-"},
                            text, withLibrary);
    // This digest is the reference for the two runs below, so there is no point in going on
    // without it. Comparing digests compares the converted texts without printing 9 MiB on a
    // failure.
    ASSERT_EQ(whole.status, 0) << whole.err;
    ToolRun blocks = RunTool(m_registry.folder(),
                             {"call", "TravinUtility.Crypto", "SHA1", "@" + file}, "", withLibrary);
    EXPECT_EQ(blocks.status, 0) << blocks.err;
    EXPECT_EQ(blocks.out, whole.out);
    ToolRun sha1 = RunTool(m_registry.folder(), {"sha1", "@" + file}, "", withLibrary);
    EXPECT_EQ(sha1.status, 0) << sha1.err;
    EXPECT_EQ(sha1.out, whole.out);
}

// A large argument file truncated while travinutil holds it (here while it
// waits for the next argument on standard input) cannot kill it.
TEST_F(ToolTest, AnArgumentFileThatShrinksEndsTheCallNormally) {
    ASSERT_EQ(Tool({"register"}).status, 0);
    // The size is 8388608 bytes.
    const std::string big = m_registry.folder().write("big.txt", std::string(8 << 20, 'a'));
    const std::string arg = "@" + big;
    // The pipe's write end stays open in the test, so the child blocks on its second argument, @-,
    // after it has taken the first from the file. That gives a known moment at which to shrink the
    // file.
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    // RunTool will not do here: it feeds standard input from a file and returns only after the
    // child has ended, while this test must act in the middle of the run.
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(in[0], 0);
        dup2(null, 1);
        dup2(null, 2);
        // The child has to give up its copy of the write end. A pipe reports end of input only
        // when every write end is closed, so with this copy open the child would wait for ever on
        // itself.
        close(in[1]);
        execl(TRAVINUTIL_PATH, TRAVINUTIL_PATH, "call", "TravinUtility.Crypto", "EncryptWithCert",
              arg.c_str(), "@-", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    close(in[0]);
    // While a process is blocked in a system call, Linux shows the call's number and its arguments
    // in hexadecimal here. On x86-64 read is number 0, so a read of descriptor 0 begins with "0
    // 0x0 ".
    const std::string syscall = "/proc/" + std::to_string(pid) + "/syscall";
    const std::string readingInput = std::to_string(SYS_read) + " 0x0 ";
    bool waiting = false;
    // The wait is at most 3000 rounds of 10 ms, about 30 seconds. rfind with position 0 tests only
    // whether the line starts with the text.
    for (int i = 0; i < 3000 && !waiting; ++i) {
        waiting = component_test::ReadFile(syscall).rfind(readingInput, 0) == 0;
        if (!waiting)
            usleep(10000);
    }
    EXPECT_TRUE(waiting) << "travinutil never read standard input";
    // The file must shrink before the pipe is closed, while the child is still held at its read.
    // For a process that had the file mapped, touching a page past the new end would raise SIGBUS.
    EXPECT_EQ(truncate(big.c_str(), 0), 0);
    // Closing the last write end gives the child the end of its input, an empty second argument,
    // and lets it go on to the call.
    close(in[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Any exit status passes, as the arguments are no real certificate or message to encrypt; only
    // death by a signal fails.
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
}

TEST_F(ToolTest, ExitStatuses) {
    ASSERT_EQ(Tool({"register"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Status 2 is a command line that cannot be carried out, 3 a class or module that cannot be
    // had, and 4 a call that was tried and failed. Thus GetManifestInfo with no argument or with
    // two exits 4, while --null 3 with no arguments to match exits 2 before any call.
    const Case kCases[] = {
        {{}, 2},
        {{"frobnicate"}, 2},
        {{"call", "TravinUtility.IPA"}, 2},
        {{"call", "--null", "x", "TravinUtility.IPA", "GetManifestInfo"}, 2},
        {{"call", "--null", "3", "TravinUtility.IPA", "GetManifestInfo"}, 2},
        {{"call", "--bogus", "TravinUtility.IPA", "GetManifestInfo"}, 2},
        {{"call", "No.Such.Class", "Method"}, 3},
        {{"call", "{00000000-0000-0000-0000-0000000000AB}", "Method"}, 3},
        {{"call", "TravinUtility.IPA", "NoSuchMethod", "x"}, 4},
        {{"call", "TravinUtility.IPA", "GetManifestInfo"}, 4},
        {{"call", "TravinUtility.IPA", "GetManifestInfo", "a", "b"}, 4},
        {{"register", m_registry.folder().file("missing.so")}, 3},
        // reg exits 1 on every failure, as Windows' reg does.
        {{"reg", "frob", "HKCU\\X"}, 1},
        {{"reg", "delete", "HKCU\\X"}, 1},
        {{"reg", "query", "HKXX\\X"}, 1},
        {{"reg", "query", "HKCU\\X", "/reg:48"}, 1},
        {{"reg", "import", m_registry.folder().file("missing.reg")}, 1},
        {{"reg", "export", "HKCU\\NoSuchKey", m_registry.folder().file("out.reg")}, 1},
    };
    for (const Case& c : kCases) {
        ToolRun run = Tool(c.args);
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        EXPECT_EQ(run.status, c.status) << line << "\n" << run.err;
        EXPECT_FALSE(run.err.empty()) << line;
        // Statuses 3 and 4 come with an HRESULT. A failing one has its top bit set, so its eight
        // digits start with 8, as in 0x80070005.
        if (c.status >= 3) {
            EXPECT_NE(run.err.find(": 0x8"), std::string::npos) << line << run.err;
        }
    }
}

TEST_F(ToolTest, RegAddQueryDelete) {
    const std::string key = "HKLM\\SOFTWARE\\Vantrel\\QuellonClient";
    ToolRun add = Tool({"reg", "add", key, "/v", "QuellonClientFolder", "/t", "REG_SZ", "/d",
                        "/opt/quellon client", "/f"});
    EXPECT_EQ(add.status, 0) << add.err;
    EXPECT_EQ(add.out, "The operation completed successfully.\nregistry store written: " +
                           m_registry.path() + "\n");
    // The DWORD is given in hexadecimal and listed the same way further down. The subkey it
    // creates is what the listing of the parent has to show.
    EXPECT_EQ(Tool({"reg", "add", key + "\\EncryptionControl", "/v", "Level", "/t", "REG_DWORD",
                    "/d", "0x10", "/f"})
                  .status,
              0);

    ToolRun value = Tool({"reg", "query", key, "/v", "QuellonClientFolder"});
    EXPECT_EQ(value.status, 0);
    EXPECT_EQ(value.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Vantrel\\QuellonClient\n"
                         "    QuellonClientFolder    REG_SZ    /opt/quellon client\n\n");
    // The hive's short name is accepted in lower case and printed in full. Without /s the listing
    // gives the key's own values and then only the names of its direct subkeys, so Level does not
    // appear.
    ToolRun all = Tool({"reg", "query", "hklm\\SOFTWARE\\Vantrel\\QuellonClient"});
    EXPECT_EQ(all.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Vantrel\\QuellonClient\n"
                       "    QuellonClientFolder    REG_SZ    /opt/quellon client\n\n"
                       "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantrel\\QuellonClient\\EncryptionControl\n");
    ToolRun dword = Tool({"reg", "query", key + "\\EncryptionControl", "/v", "Level"});
    EXPECT_NE(dword.out.find("    Level    REG_DWORD    0x10\n"), std::string::npos) << dword.out;

    // Overwriting needs /f: nothing ever asks.
    ToolRun again = Tool({"reg", "add", key, "/v", "QuellonClientFolder", "/d", "other"});
    EXPECT_EQ(again.status, 1);

    EXPECT_EQ(Tool({"reg", "delete", key, "/v", "QuellonClientFolder", "/f"}).status, 0);
    ToolRun none = Tool({"reg", "query", key, "/v", "QuellonClientFolder"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err,
              "ERROR: The system was unable to find the specified registry key or value.\n");
    // Deleting Vantrel takes the whole tree with it, so the subkey two levels down is gone as
    // well.
    EXPECT_EQ(Tool({"reg", "delete", "HKLM\\SOFTWARE\\Vantrel", "/f"}).status, 0);
    EXPECT_EQ(Tool({"reg", "query", key + "\\EncryptionControl"}).status, 1);
}

// One reg add is one write of the store (counted as renames into its folder).
TEST_F(ToolTest, RegAddWritesTheStoreOnce) {
    // The store is written once before the watch is set, so the write that is counted replaces an
    // existing store.
    ASSERT_EQ(Tool({"reg", "add", "HKLM\\SOFTWARE\\First", "/f"}).status, 0);
    // Without IN_NONBLOCK the last read would wait for more events; with it, read fails once the
    // queue is empty and the loop ends. The child has exited by then, so its events are already
    // queued.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, m_registry.folder().path().c_str(), IN_MOVED_TO), 0);
    // Two new key levels and a value are three changes, which makes a write per change show up as
    // more than one rename.
    ToolRun add = Tool({"reg", "add", "HKLM\\SOFTWARE\\New\\Key", "/v", "v", "/d", "x"});
    ASSERT_EQ(add.status, 0) << add.err;
    int renames = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
        // The records vary in length: a fixed header, then len bytes of name padded with nulls.
        // The step must add both, and reading the name as a C string drops the padding.
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            renames += event->len != 0 && std::string(event->name) == "registry.reg";
            p += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_EQ(renames, 1);
}

// Names as long as Windows allows, in UTF-8 well past 255 bytes, are listed
// like any other, and the listing goes on after them.
TEST_F(ToolTest, RegQueryListsTheLongestNames) {
    std::string keyName, valueName;
    // The key name is 255 units and 765 bytes, the value name 16383 units and 49149 bytes. The
    // latter still fits in one command-line argument on Linux, which allows 128 KiB.
    for (int i = 0; i < 255; ++i)
        keyName += "\xE2\x82\xAC"; // three bytes, one UTF-16 unit
    for (int i = 0; i < 16383; ++i)
        valueName += "\xE2\x82\xAC";
    const std::string key = "HKCU\\Software\\Long";
    ASSERT_EQ(Tool({"reg", "add", key + "\\" + keyName, "/v", valueName, "/d", "1", "/f"}).status,
              0);
    // The last byte is one higher than in the long name, so this key is listed after it and shows
    // that the listing went on.
    ASSERT_EQ(Tool({"reg", "add", key + "\\\xE2\x82\xAD" /* sorts after */, "/v", "after", "/d",
                    "2", "/f"})
                  .status,
              0);
    ToolRun all = Tool({"reg", "query", key, "/s"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find("\\" + keyName + "\n    " + valueName + "    REG_SZ    1\n"),
              std::string::npos);
    EXPECT_NE(all.out.find("    after    REG_SZ    2\n"), std::string::npos) << all.out;
}

TEST_F(ToolTest, RegisterForUser) {
    ToolRun reg = Tool({"register", "--user"});
    ASSERT_EQ(reg.status, 0) << reg.err;
    // The test process reads the registry itself here, so the check does not rest on the program's
    // own query.
    EXPECT_EQ(component_test::ReadString(HKEY_CURRENT_USER,
                                         "Software\\Classes\\TravinUtility.IPA\\CLSID"),
              "{ABA7CE1F-5345-478F-8A17-0F3E61439B62}");
    EXPECT_FALSE(
        component_test::KeyExists(HKEY_LOCAL_MACHINE, "Software\\Classes\\TravinUtility.IPA"));
    EXPECT_EQ(Tool({"manifest", Sample()}).out, SampleReport());
    ASSERT_EQ(Tool({"unregister", "--user"}).status, 0);
    EXPECT_FALSE(
        component_test::KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\TravinUtility.IPA"));
}

TEST_F(ToolTest, RegExportImportRoundTripAsVersion5) {
    const std::string key = "HKCU\\Software\\Vantrel\\Export";
    const std::string text = "h\xC3\xA9llo \\ \"quoted\" \xE2\x82\xAC";
    // One value is added with /reg:32 and the next with /reg:64, yet both belong to the same key
    // afterwards: the switch is accepted but there is a single view, as the help text checked
    // below says.
    ASSERT_EQ(Tool({"reg", "add", key, "/v", "Text", "/d", text, "/f", "/reg:32"}).status, 0);
    ASSERT_EQ(Tool({"reg", "add", key, "/v", "Path", "/t", "REG_EXPAND_SZ", "/d",
                    "%HOME%\\caf\xC3\xA9", "/f", "/reg:64"})
                  .status,
              0);
    ASSERT_EQ(Tool({"reg", "add", key + "\\Sub", "/v", "List", "/t", "REG_MULTI_SZ", "/d",
                    "a\\0\xC3\xBC", "/f"})
                  .status,
              0);
    const std::string file = m_registry.folder().file("export.reg");
    ToolRun exported = Tool({"reg", "export", key, file});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::string bytes = component_test::ReadFile(file);
    // UTF-16LE with a byte-order mark, version 5, only the key and below.
    ASSERT_GE(bytes.size(), 4u);
    // The bytes are the mark FF FE and then W as 57 00. The length 4 is given because the literal
    // holds a null, at which the string would otherwise stop.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFEW\0", 4));
    EXPECT_EQ(Tool({"reg", "export", key, file}).status, 1); // exists: needs /y
    EXPECT_EQ(Tool({"reg", "export", key, file, "/y"}).status, 0);

    // The listing is kept before the key is deleted, so that what is listed after the import can
    // only have come from the file.
    ToolRun before = Tool({"reg", "query", key, "/s"});
    ASSERT_EQ(Tool({"reg", "delete", key, "/f"}).status, 0);
    ToolRun imported = Tool({"reg", "import", file});
    ASSERT_EQ(imported.status, 0) << imported.err;
    ToolRun after = Tool({"reg", "query", key, "/s"});
    EXPECT_EQ(after.out, before.out);
    // Equal listings alone would also pass if both were empty. These checks make sure that the
    // quotes, the backslash, the accented letters and the separator \0 are really there.
    EXPECT_NE(after.out.find("    Text    REG_SZ    " + text + "\n"), std::string::npos)
        << after.out;
    EXPECT_NE(after.out.find("    List    REG_MULTI_SZ    a\\0\xC3\xBC\n"), std::string::npos)
        << after.out;

    ToolRun help = Tool({"reg", "/?"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("one view"), std::string::npos);
}

TEST_F(ToolTest, RegImportAppliesRemovals) {
    ASSERT_EQ(Tool({"reg", "add", "HKCU\\Software\\Gone", "/v", "x", "/d", "1", "/f"}).status, 0);
    ASSERT_EQ(Tool({"reg", "add", "HKCU\\Software\\Keep", "/v", "old", "/d", "1", "/f"}).status, 0);
    // In this format a minus before the key name removes the key with its values, and "old"=-
    // removes a single value. Keep stays, loses old and gains new, listed as 0x2.
    const std::string file =
        m_registry.folder().write("changes.reg", "REGEDIT4\r\n\r\n"
                                                 "[-HKEY_CURRENT_USER\\Software\\Gone]\r\n\r\n"
                                                 "[HKEY_CURRENT_USER\\Software\\Keep]\r\n"
                                                 "\"old\"=-\r\n"
                                                 "\"new\"=dword:00000002\r\n");
    ASSERT_EQ(Tool({"reg", "import", file}).status, 0);
    EXPECT_EQ(Tool({"reg", "query", "HKCU\\Software\\Gone"}).status, 1);
    EXPECT_EQ(Tool({"reg", "query", "HKCU\\Software\\Keep", "/v", "old"}).status, 1);
    EXPECT_NE(Tool({"reg", "query", "HKCU\\Software\\Keep", "/v", "new"}).out.find("0x2"),
              std::string::npos);
    const std::string junk = m_registry.folder().write("junk.reg", "not a registry file\n");
    EXPECT_EQ(Tool({"reg", "import", junk}).status, 1);
}

// An import that cannot carry out every entry fails, names the line and
// changes nothing: here a key 510 levels below its hive, which reg add refuses.
TEST_F(ToolTest, RegImportOfAKeyTooDeepFailsWhole) {
    // Software is the first level and k1 to k509 are the others, which makes 510, one more than
    // the 509 allowed.
    std::string deep = "HKEY_CURRENT_USER\\Software";
    for (int i = 1; i < 510; ++i)
        deep += "\\k" + std::to_string(i);
    // HKEY_CURRENT_USER has 17 characters, so substr(17) leaves the path from its first backslash
    // on, to follow the short name HKCU.
    EXPECT_EQ(Tool({"reg", "add", "HKCU" + deep.substr(17), "/v", "v", "/d", "1", "/f"}).status, 1);
    const std::string file = m_registry.folder().write(
        "deep.reg",
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Shallow]\r\n\"v\"=\"1\"\r\n\r\n[" + deep +
            "]\r\n\"v\"=\"1\"\r\n");
    ToolRun run = Tool({"reg", "import", file});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("[TravinUtility] Registry file not imported: " + file +
                           " line 6 holds a key more than 509 levels below its hive\n"),
              std::string::npos)
        << run.err;
    // Shallow comes before the bad entry in the file and is valid, so its absence shows that
    // nothing was applied.
    EXPECT_EQ(Tool({"reg", "query", "HKCU\\Software\\Shallow"}).status, 1);
}

// travinutil run as another user (a uid without an account), with its own
// configuration folder.
ToolRun ToolAs(uid_t uid, const std::string& config, const component_test::TempFolder& folder,
               const std::vector<std::string>& args) {
    return RunTool(folder, args, "", [uid, &config] {
        // The group must change first, since after setuid the process is no longer root and may
        // not set it. RunTool has opened the output files by then, so the other user writes
        // through descriptors that are already open, although the files are readable by their
        // owner alone.
        return setgid(uid) == 0 && setuid(uid) == 0 &&
               setenv("XDG_CONFIG_HOME", config.c_str(), 1) == 0;
    });
}

// Whether every folder above path lets other users through.
bool ReachableByOthers(std::string path) {
    // For /a/b/c this looks at /a/b, then /a, then the root, which the empty string stands for; c
    // itself is not looked at. The path must be absolute, since the loop ends by reaching the
    // root. A folder that cannot be examined counts as closed.
    while (path.size() > 1) {
        path = path.substr(0, path.rfind('/'));
        struct stat st;
        if (stat(path.empty() ? "/" : path.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
            return false;
    }
    return true;
}

// One machine store for every user; registering machine-wide needs root.
TEST_F(ToolTest, MachineRegistrationIsSharedBetweenUsers) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    constexpr uid_t kOther = 47124;
    const component_test::TempFolder& folder = m_registry.folder();
    // The other user must get to the streams' folder, the program and the sample. Where the build
    // lies in a closed home folder the test is skipped, before it has changed the environment.
    for (const std::string& path : {folder.path(), std::string(TRAVINUTIL_PATH), Sample()}) {
        if (!ReachableByOthers(path))
            GTEST_SKIP() << "another user cannot reach " << path;
    }
    // ReachableByOthers looked only at the folders above this one, so the folder itself is opened
    // here.
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    const std::string machine = folder.file("machine/machine.reg");
    const std::string rootConfig = folder.file("root-config");
    const std::string otherConfig = folder.file("other-config");
    ASSERT_EQ(mkdir(otherConfig.c_str(), 0700), 0);
    ASSERT_EQ(chown(otherConfig.c_str(), kOther, kOther), 0);
    // The children inherit these variables. The single private store has to be out of the way, or
    // it would stand in for both the machine store and the users' own.
    unsetenv("TRAVINUTILITY_REGISTRY");
    setenv("TRAVINUTILITY_MACHINE_REGISTRY", machine.c_str(), 1);
    setenv("XDG_CONFIG_HOME", rootConfig.c_str(), 1);

    ToolRun reg = Tool({"register"});
    ASSERT_EQ(reg.status, 0) << reg.err;
    // This user has registered nothing and has an empty configuration folder, so the class can
    // only be found through the machine store that root wrote.
    ToolRun call = ToolAs(kOther, otherConfig, folder,
                          {"call", "TravinUtility.IPA", "GetManifestInfo", Sample()});
    EXPECT_EQ(call.status, 0) << call.err;
    EXPECT_EQ(call.out, SampleReport());

    EXPECT_NE(reg.out.find("\nregistry store written: " + machine + "\n"), std::string::npos)
        << reg.out;

    // A refused machine-wide write says who may make it, and the way round.
    ToolRun denied = ToolAs(kOther, otherConfig, folder, {"register"});
    EXPECT_EQ(denied.status, 4); // DllRegisterServer ran and failed
    EXPECT_NE(denied.err.find("0x80070005"), std::string::npos) << denied.err;
    EXPECT_NE(denied.err.find("travinutil: only root may write the machine-wide store " + machine +
                              ": run it with sudo, or give --user to register for this user only"),
              std::string::npos)
        << denied.err;
    // The same refusal through reg gives status 1, in keeping with its one status for failures,
    // but the same advice.
    ToolRun regDenied =
        ToolAs(kOther, otherConfig, folder,
               {"reg", "add", "HKLM\\Software\\Vantrel", "/v", "x", "/d", "y", "/f"});
    EXPECT_EQ(regDenied.status, 1);
    EXPECT_NE(regDenied.err.find("Access is denied"), std::string::npos) << regDenied.err;
    EXPECT_NE(regDenied.err.find("run it with sudo"), std::string::npos) << regDenied.err;

    ToolRun user = ToolAs(kOther, otherConfig, folder, {"register", "--user"});
    EXPECT_EQ(user.status, 0) << user.err;
    EXPECT_NE(
        user.out.find("\nregistry store written: " + otherConfig + "/TravinUtility/registry.reg\n"),
        std::string::npos)
        << user.out;
    // Removing the machine registration leaves the other user's own in place: that user can still
    // call the class, while root, who has no other registration, gets status 3.
    ASSERT_EQ(Tool({"unregister"}).status, 0);
    EXPECT_EQ(ToolAs(kOther, otherConfig, folder,
                     {"call", "TravinUtility.IPA", "GetManifestInfo", Sample()})
                  .out,
              SampleReport());
    EXPECT_EQ(Tool({"call", "TravinUtility.IPA", "GetManifestInfo", Sample()}).status, 3);
    unsetenv("TRAVINUTILITY_MACHINE_REGISTRY");
    unsetenv("XDG_CONFIG_HOME");
}

// manifest says why there is no report; - is standard input.
TEST_F(ToolTest, ManifestNamesWhatIsWrongWithTheFile) {
    ASSERT_EQ(Tool({"register"}).status, 0);
    const component_test::TempFolder& folder = m_registry.folder();
    const std::string garbage = folder.write("garbage.plist", "garbage\n");
    // The cases are a missing file, a folder, a file with the wrong content, and the same content
    // from standard input, which the message names in words and not as a dash.
    const struct {
        std::string file;
        std::string input;
        std::string reason;
    } kCases[] = {
        {folder.file("nosuch.plist"), "",
         folder.file("nosuch.plist") + ": No such file or directory"},
        {folder.path(), "", folder.path() + ": it is a folder"},
        {garbage, "", garbage + ": it is not a property list (XML or binary)"},
        {"-", "garbage\n", "standard input: it is not a property list (XML or binary)"},
    };
    for (const auto& c : kCases) {
        ToolRun run = Tool({"manifest", c.file}, c.input);
        EXPECT_EQ(run.status, 1) << c.file << "\n" << run.err;
        EXPECT_EQ(run.out, "") << c.file;
        EXPECT_EQ(run.err.find("travinutil: manifest: no report for " + c.reason), 0u)
            << c.file << "\n"
            << run.err;
    }
    ToolRun input = Tool({"manifest", "-"}, component_test::ReadFile(Sample()));
    EXPECT_EQ(input.status, 0) << input.err;
    EXPECT_EQ(input.out, SampleReport());
}

// Failures name the file and say what is wrong with it.
TEST_F(ToolTest, LoadAndReadFailuresSayWhy) {
    const component_test::TempFolder& folder = m_registry.folder();
    const std::string nosuch = folder.file("nosuch");
    const std::string module = folder.file("TravinUtility.so");
    // A copy is registered and then deleted, which leaves a registration that points to a missing
    // file without touching the built module.
    ASSERT_EQ(std::system(("cp '" TRAVIN_MODULE_PATH "' '" + module + "'").c_str()), 0);
    ASSERT_EQ(Tool({"register", module}).status, 0);
    ASSERT_EQ(unlink(module.c_str()), 0);
    // The last case relies on the two failed register commands before it having left the copy's
    // registration alone: its message must still name the deleted copy and the key that it came
    // from.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } kCases[] = {
        {{"sha1", "@" + nosuch}, 2, "travinutil: cannot read " + nosuch + ": No such file"},
        {{"register", "--user", "/etc/passwd"},
         3,
         "travinutil: cannot load /etc/passwd: it is not a module"},
        {{"register", nosuch}, 3, "travinutil: cannot load " + nosuch + ": No such file"},
        {{"call", "TravinUtility.IPA", "GetManifestInfo", Sample()},
         3,
         "travinutil: cannot create TravinUtility.IPA (its module " + module +
             ", from HKEY_CLASSES_ROOT\\CLSID\\{ABA7CE1F-5345-478F-8A17-0F3E61439B62}"
             "\\InprocServer32: No such file or directory): 0x800401F8 (CO_E_DLLNOTFOUND)"},
    };
    for (const auto& c : kCases) {
        ToolRun run = Tool(c.args);
        EXPECT_EQ(run.status, c.status) << c.args[0] << "\n" << run.err;
        EXPECT_EQ(run.err.find(c.message), 0u) << c.args[0] << "\n" << run.err;
    }
}

// One table of exit statuses: --help, every help COMMAND and docs/using.md.
TEST_F(ToolTest, OneExitStatusTable) {
    ToolRun usage = Tool({"--help"});
    ASSERT_EQ(usage.status, 0);
    // The table is taken as everything from this heading to the end of the help, so it has to
    // remain the last part of the output.
    const size_t at = usage.out.find("exit status:\n");
    ASSERT_NE(at, std::string::npos) << usage.out;
    const std::string table = usage.out.substr(at);
    EXPECT_NE(table.find("\n  4  call failed"), std::string::npos) << table;
    for (const char* topic : {"call", "register", "manifest", "reg", "doctor", "help", "version"}) {
        ToolRun help = Tool({"help", topic});
        EXPECT_EQ(help.status, 0) << topic << "\n" << help.err;
        EXPECT_GT(help.out.size(), table.size()) << topic;
        // The help of each command must end with the same bytes. The size check above also asks
        // for some text of its own before the table.
        EXPECT_EQ(help.out.substr(help.out.size() - table.size()), table) << topic;
    }
    const std::string guide = component_test::ReadFile(TRAVIN_SAMPLES_DIR "/../../docs/using.md");
    // The guide has to hold the table byte for byte as the whole of a fenced text block, so a
    // change to the program's table needs the same change there.
    EXPECT_NE(guide.find("```text\n" + table + "```\n"), std::string::npos)
        << "docs/using.md lacks the table of travinutil --help:\n"
        << table;
}

// travinutil holds the crypto operations' forwarding entries, which bear the
// names of OpenSSL 3's functions too: exported, they would stand in for
// those of the libcrypto that doctor loads.
TEST(ToolExports, NoForwardingEntryIsExported) {
    std::set<std::string> names;
// The list calls one of two macros for each entry, the second taking no argument list. Both turn
// the entry's name into a string, so the set follows the list without being kept by hand.
#define TRAVIN_NAME_F(kind, ret, name, params, args) names.insert(#name);
#define TRAVIN_NAME_V(kind, ret, name, params) names.insert(#name);
    VTL_CRYPTO_BINDINGS(TRAVIN_NAME_F, TRAVIN_NAME_V)
#undef TRAVIN_NAME_F
#undef TRAVIN_NAME_V
    FILE* symbols = ::popen("readelf --dyn-syms -W " TRAVINUTIL_PATH, "r");
    ASSERT_NE(symbols, nullptr);
    std::string table;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, symbols)) > 0;)
        table.append(buffer, got);
    // pclose gives the exit status of the shell, so a readelf that is missing or fails ends the
    // test here and does not pass for a program with no symbols.
    ASSERT_EQ(::pclose(symbols), 0);
    // Num: Value Size Type Bind Vis Ndx Name
    size_t defined = 0;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        // UND marks symbols that the program takes from other libraries, and a call into one is no
        // export. Rows with fewer than eight fields, such as a symbol without a name, fail to
        // parse and are passed over.
        if (!(fields >> num >> value >> size >> type >> bind >> vis >> ndx >> name) ||
            ndx == "UND" || num.back() != ':')
            continue;
        ++defined;
        // readelf may add a version after the name, as in name@VERSION; the list has bare names.
        // With no @ in it the name stays whole.
        name = name.substr(0, name.find('@'));
        EXPECT_EQ(names.count(name), 0u) << name;
    }
    EXPECT_GT(defined, 0u) << table;
    // With an empty set of names the loop above could not fail, so the list must have come through
    // in bulk.
    EXPECT_GT(names.size(), 500u);
}

} // namespace
