// The key pair's files: files in the key folder that this code did not
// write, a full disk and kills while a pair is replaced, both files present
// at every moment, and linked key and certificate paths.

#include "CryptoDispatch.h"
#include "CryptoFiles.h"
#include "CryptoOperations.h"
#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace crypto_test;

namespace {

using Lines = std::vector<std::string>;

const char kUnknownKeyError[] = "Unknown error while creating and writing  key to a BIO object";
const char kCertLineStart[] =
    "Couldn't create the BIO object from the certificate file, path was = ";
const char kCertError[] = "Error creating cert from the public key";
const char kSmimeReadFailed[] = "Couldn't read the SMIME into the PKCS7 object";

// The unprivileged user that plays the other user of a shared machine, and
// a third user whose files the other one would have root change.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr uid_t kThirdUser = 65533;

bool IsRoot() {
    return ::geteuid() == 0;
}

std::string LinkText(const std::string& path) {
    char text[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), text, sizeof text);
    return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

uid_t OwnerOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

// How many names of a replacement's files are in folder.
std::string ReplacementFilesIn(const std::string& folder) {
    std::string listing;
    RunShell("ls -A " + Quote(folder) + " | grep -c 'tmp\\|replacing'", &listing);
    return listing;
}

class KeyPairFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CryptoSandbox sandbox;
        std::string ignored;
        Sha1HexDigest("", ignored);
    }

    std::string NewPair() {
        EXPECT_EQ(1, CreateKeyPairAndCert());
        return ReadFile(sandbox.certPath());
    }

    // Whether the files on disk, after the next call that reads them, are
    // one pair: a message for the certificate decrypts with the key.
    bool HoldsOnePair() {
        std::string output;
        DecryptWithStoredKey("", output);
        std::string message;
        if (EncryptWithCert("pair", ReadFile(sandbox.certPath()), message) != 1) {
            return false;
        }
        const bool decrypted = DecryptWithStoredKey(message, output) == 1 && output == "pair";
        lines.take();
        return decrypted;
    }

    CryptoSandbox sandbox;
    DebugLines lines;
};

// Files planted in a shared key folder ---------------------------------------

// A key folder that other users can write, as a sticky shared folder is, and
// what someone planted in it before the next call.
struct Planted {
    const char* name;
    bool needsRoot; // to make files another user's
    // Plants files; victim is a file outside the key folder.
    void (*plant)(const CryptoSandbox&, const std::string& victim);
};

void PrintTo(const Planted& c, std::ostream* os) {
    *os << c.name;
}

std::string Journal(const CryptoSandbox& s) {
    return s.keyPath() + ".replacing";
}

// A journal entry replacing the key with temporary and, as its old file's
// second name, backup.
std::string KeyEntry(const CryptoSandbox& s, const std::string& temporary,
                     const std::string& backup = std::string()) {
    return s.keyPath() + "\n" + temporary + "\n" + backup + "\n";
}

// The name of the victim's path from the key folder, through a planted folder.
std::string Through(const CryptoSandbox& s, const std::string& folder, const std::string& victim) {
    return s.keyPath() + ".tmp-" + folder + "/../.." + victim;
}

void GiveAway(const std::string& path) {
    ASSERT_EQ(0, ::lchown(path.c_str(), kNobody, kNogroup)) << path;
}

class PlantedFiles : public KeyPairFiles, public ::testing::WithParamInterface<Planted> {};

// Nothing is moved or removed, inside the folder or out of it: key creation
// fails with its line, decryption reads the pair as it is, and both leave
// every file as they found it.
TEST_P(PlantedFiles, AreLeftAloneAndFailKeyCreation) {
    if (GetParam().needsRoot && !IsRoot()) {
        GTEST_SKIP() << "making files another user's needs root";
    }
    const std::string cert = NewPair();
    const std::string key = ReadFile(sandbox.keyPath());
    std::string message;
    ASSERT_EQ(1, EncryptWithCert("text", cert, message));
    ASSERT_EQ(0, ::chmod(sandbox.dir().path().c_str(), 01777));
    TempFolder elsewhere;
    const std::string victim = elsewhere.file("victim");
    WriteFile(victim, "precious", 0644);
    GetParam().plant(sandbox, victim);
    std::string listing;
    RunShell("ls -lA " + Quote(sandbox.dir().path()), &listing);
    lines.take();

    EXPECT_EQ(0, CreateKeyPairAndCert());
    EXPECT_EQ(Lines{kUnknownKeyError}, lines.take());
    std::string output;
    EXPECT_EQ(1, DecryptWithStoredKey(message, output));
    EXPECT_EQ("text", output);
    EXPECT_EQ(Lines(), lines.take());

    EXPECT_EQ("precious", ReadFile(victim));
    EXPECT_EQ(key, ReadFile(sandbox.keyPath()));
    EXPECT_EQ(cert, ReadFile(sandbox.certPath()));
    EXPECT_FALSE(IsLink(sandbox.keyPath()));
    std::string after;
    RunShell("ls -lA " + Quote(sandbox.dir().path()), &after);
    EXPECT_EQ(listing, after);

    // Once the planted journal is gone, the pair is replaced as always.
    ASSERT_EQ(0, ::unlink(Journal(sandbox).c_str()));
    EXPECT_EQ(1, CreateKeyPairAndCert());
    EXPECT_EQ("precious", ReadFile(victim));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedFiles,
    ::testing::Values(
        // A name through a planted link to another folder: finishing the
        // replacement would move the victim into the key's place.
        Planted{"NameThroughALink", false,
                [](const CryptoSandbox& s, const std::string& victim) {
                    const std::string folder = victim.substr(0, victim.rfind('/'));
                    ASSERT_EQ(0, ::symlink(folder.c_str(), (s.keyPath() + ".tmp-x").c_str()));
                    WriteFile(Journal(s), KeyEntry(s, s.keyPath() + ".tmp-x/victim"));
                }},
        // A name through a planted folder and "..": undoing would remove the
        // victim.
        Planted{"UndoThroughAFolder", false,
                [](const CryptoSandbox& s, const std::string& victim) {
                    ASSERT_EQ(0, ::mkdir((s.keyPath() + ".tmp-d").c_str(), 0755));
                    WriteFile(Journal(s), "undo\n" + KeyEntry(s, Through(s, "d", victim)));
                }},
        // Names of the right form in a journal that is a link.
        Planted{"JournalIsALink", false,
                [](const CryptoSandbox& s, const std::string& victim) {
                    const std::string temporary = s.keyPath() + ".tmp-0123456789abcdef";
                    WriteFile(temporary, "planted key", 0600);
                    const std::string real = victim + ".journal";
                    WriteFile(real, KeyEntry(s, temporary));
                    ASSERT_EQ(0, ::symlink(real.c_str(), Journal(s).c_str()));
                }},
        // Digits that are not hexadecimal, or too few.
        Planted{"NamesOfAnotherForm", false,
                [](const CryptoSandbox& s, const std::string&) {
                    WriteFile(s.keyPath() + ".tmp-0123456789abcdeg", "planted key", 0600);
                    WriteFile(Journal(s), KeyEntry(s, s.keyPath() + ".tmp-0123456789abcdeg"));
                }},
        // A new key that is a link to the victim.
        Planted{"TemporaryIsALink", false,
                [](const CryptoSandbox& s, const std::string& victim) {
                    const std::string temporary = s.keyPath() + ".tmp-0123456789abcdef";
                    ASSERT_EQ(0, ::symlink(victim.c_str(), temporary.c_str()));
                    WriteFile(Journal(s), KeyEntry(s, temporary));
                }},
        // An old key's second name that is a link to the victim, for an undo.
        Planted{"BackupIsALink", false,
                [](const CryptoSandbox& s, const std::string& victim) {
                    const std::string backup = s.keyPath() + ".tmp-00000000000000b1";
                    ASSERT_EQ(0, ::symlink(victim.c_str(), backup.c_str()));
                    WriteFile(Journal(s),
                              "undo\n" +
                                  KeyEntry(s, s.keyPath() + ".tmp-00000000000000a1", backup));
                }},
        // The forms that this code writes, but another user's journal.
        Planted{"JournalOfAnotherUser", true,
                [](const CryptoSandbox& s, const std::string&) {
                    const std::string temporary = s.keyPath() + ".tmp-0123456789abcdef";
                    WriteFile(temporary, "planted key", 0600);
                    WriteFile(Journal(s), KeyEntry(s, temporary));
                    GiveAway(Journal(s));
                }},
        // Another user's new key in a journal of ours.
        Planted{"TemporaryOfAnotherUser", true,
                [](const CryptoSandbox& s, const std::string&) {
                    const std::string temporary = s.keyPath() + ".tmp-0123456789abcdef";
                    WriteFile(temporary, "planted key", 0600);
                    GiveAway(temporary);
                    WriteFile(Journal(s), KeyEntry(s, temporary));
                }}),
    [](const ::testing::TestParamInfo<Planted>& info) { return info.param.name; });

// Names of a replacement's form that are not regular files of ours stay,
// where no journal names them; the pair is replaced as always.
TEST_F(KeyPairFiles, ForeignFilesOfTheTemporaryFormStay) {
    NewPair();
    TempFolder elsewhere;
    const std::string victim = elsewhere.file("victim");
    WriteFile(victim, "precious", 0644);
    const std::string link = sandbox.certPath() + ".tmp-0123456789abcdef";
    ASSERT_EQ(0, ::symlink(victim.c_str(), link.c_str()));
    const std::string folder = sandbox.keyPath() + ".tmp-0123456789abcdef";
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    std::string foreign;
    if (IsRoot()) {
        foreign = sandbox.keyPath() + ".tmp-00000000000000f1";
        WriteFile(foreign, "someone else's", 0644);
        GiveAway(foreign);
    }
    const std::string ours = sandbox.keyPath() + ".tmp-00000000000000a1";
    WriteFile(ours, "left over", 0600);

    EXPECT_EQ(1, CreateKeyPairAndCert());
    EXPECT_TRUE(IsLink(link));
    EXPECT_EQ("precious", ReadFile(victim));
    EXPECT_TRUE(IsFolder(folder));
    if (!foreign.empty()) {
        EXPECT_EQ("someone else's", ReadFile(foreign));
    }
    EXPECT_FALSE(FileExists(ours));
}

// A full disk and kills ------------------------------------------------------

// A replacement by travinutil keygen with file calls failing as the rules of
// the preloaded fault library say, then the next call.
struct Fault {
    const char* name;
    const char* rules; // with KEY, CERT and DIR for the key, certificate and folder
    bool expectNew;    // the new pair after the next call, else the old one
    bool succeeds;     // keygen reports success
};

void PrintTo(const Fault& c, std::ostream* os) {
    *os << c.name;
}

std::string WithPaths(std::string rules, const CryptoSandbox& s) {
    for (const auto& name : {std::make_pair(std::string("KEY"), s.keyPath()),
                             std::make_pair(std::string("CERT"), s.certPath()),
                             std::make_pair(std::string("DIR"), s.dir().path())}) {
        for (std::size_t at; (at = rules.find(name.first)) != std::string::npos;) {
            rules.replace(at, name.first.size(), name.second);
        }
    }
    return rules;
}

// The exit status of keygen.
int KeygenWithFaults(const CryptoSandbox& sandbox, const char* rules) {
    return RunShell(
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" LD_PRELOAD=" +
        Quote(BinaryDir() + "/libtravin_fault_shim.so") +
        " TRAVIN_FAULTS=" + Quote(WithPaths(rules, sandbox)) + " " +
        Quote(BinaryDir() + "/travinutil") + " keygen --force </dev/null >/dev/null 2>&1");
}

class Faults : public KeyPairFiles, public ::testing::WithParamInterface<Fault> {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, RegisterModule(BinaryDir() + "/TravinUtility.so")); }
};

TEST_P(Faults, LeaveOnePairForTheNextCall) {
    const std::string oldCert = NewPair();
    const std::string oldKey = ReadFile(sandbox.keyPath());
    lines.take();

    const int status = KeygenWithFaults(sandbox, GetParam().rules);
    EXPECT_EQ(GetParam().succeeds, status == 0) << "exit status " << status;

    ASSERT_TRUE(HoldsOnePair());
    if (GetParam().expectNew) {
        EXPECT_NE(oldCert, ReadFile(sandbox.certPath()));
        EXPECT_NE(oldKey, ReadFile(sandbox.keyPath()));
    } else {
        EXPECT_EQ(oldCert, ReadFile(sandbox.certPath()));
        EXPECT_EQ(oldKey, ReadFile(sandbox.keyPath()));
    }
    EXPECT_EQ("0\n", ReplacementFilesIn(sandbox.dir().path()));
    struct stat info {};
    ASSERT_EQ(0, ::stat(sandbox.keyPath().c_str(), &info));
    EXPECT_EQ(1u, info.st_nlink);
    EXPECT_EQ(0600u, info.st_mode & 0777);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Faults,
    ::testing::Values(
        // The journal cannot be written or flushed: no rename starts.
        Fault{"JournalWriteFails", "write:KEY.replacing.tmp-*:1:ENOSPC", false, false},
        Fault{"JournalFlushFails", "fsync:KEY.replacing.tmp-*:1:EIO", false, false},
        // The new key cannot take its place: the old pair comes back.
        Fault{"KeyRenameFails", "rename:KEY.tmp-*>KEY:1:EIO", false, false},
        // The new certificate cannot, after the new key did; the undo mark
        // cannot be written either, and the process is killed where an undo
        // would go on. The journal still describes the replacement, and the
        // next call finishes it.
        Fault{"UndoMarkFailsThenKilled",
              "rename:CERT.tmp-*>CERT:1:EIO;write:KEY.replacing.tmp-*:2:ENOSPC;"
              "unlink:CERT.tmp-*:@1:KILL",
              true, false},
        Fault{"UndoMarkFlushFailsThenKilled",
              "rename:CERT.tmp-*>CERT:1:EIO;fsync:KEY.replacing.tmp-*:2:EIO;"
              "unlink:CERT.tmp-*:@1:KILL",
              true, false},
        // With the mark on the disk, a kill during the undo: the next call
        // undoes the rest.
        Fault{"KilledDuringTheUndo", "rename:CERT.tmp-*>CERT:1:EIO;unlink:CERT.tmp-*:@1:KILL",
              false, false},
        // Without hard links the old files are kept as copies.
        Fault{"NoHardLinks", "link:*:1+:EPERM", true, true},
        Fault{"NoHardLinksAndTheCertificateStays", "link:*:1+:EPERM;rename:CERT.tmp-*>CERT:1:EIO",
              false, false},
        // Killed with both old files kept and the new key in place.
        Fault{"KilledAfterTheNewKey", "rename:CERT.tmp-*>CERT:1:KILL", true, false},
        // The folder cannot be flushed: after the journal was put in place,
        // before the renames, or after them, when the new pair may not
        // last. The call fails, and the old pair stays or comes back; once
        // the pair is on the disk, the journal's removal may go unflushed.
        Fault{"FolderFlushFailsAfterTheJournal", "fsync:DIR:1:EIO", false, false},
        Fault{"FolderFlushFailsBeforeTheRenames", "fsync:DIR:2:EIO", false, false},
        Fault{"FolderFlushFailsAfterTheRenames", "fsync:DIR:4:EIO", false, false},
        Fault{"FolderFlushFailsAfterTheJournalGoes", "fsync:DIR:6:EIO", true, true}),
    [](const ::testing::TestParamInfo<Fault>& info) { return info.param.name; });

// A certificate of another user keeps its owner, so the new certificate
// and the old one's second name are that user's: a replacement that a kill
// interrupted at either point is still settled.
TEST_F(Faults, CertificateOfAnotherUserIsSettledAfterAKill) {
    if (!IsRoot()) {
        GTEST_SKIP() << "making the certificate another user's needs root";
    }
    for (const char* rules : {"rename:CERT.tmp-*>CERT:1:KILL", "rename:KEY.tmp-*>KEY:1:KILL"}) {
        const std::string oldCert = NewPair();
        ASSERT_EQ(0, ::chown(sandbox.certPath().c_str(), kNobody, kNogroup));
        KeygenWithFaults(sandbox, rules);
        EXPECT_TRUE(HoldsOnePair()) << rules;
        EXPECT_NE(oldCert, ReadFile(sandbox.certPath())) << rules;
        EXPECT_EQ(kNobody, OwnerOf(sandbox.certPath())) << rules;
        EXPECT_EQ("0\n", ReplacementFilesIn(sandbox.dir().path())) << rules;
    }
}

// Both files at every moment ---------------------------------------------------

// A watcher that looks at both files all the time, and hears of every name
// that leaves the folder, sees both through 30 replacements.
TEST_F(KeyPairFiles, BothFilesArePresentThroughReplacements) {
    NewPair();
    const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(events, 0);
    ASSERT_GE(::inotify_add_watch(events, sandbox.dir().path().c_str(), IN_DELETE | IN_MOVED_FROM),
              0);
    std::atomic<bool> done{false};
    std::atomic<int> looks{0};
    std::atomic<int> missing{0};
    std::thread watcher([&] {
        while (!done) {
            for (const std::string& path : {sandbox.keyPath(), sandbox.certPath()}) {
                struct stat info {};
                if (::lstat(path.c_str(), &info) != 0) {
                    ++missing;
                }
            }
            ++looks;
        }
    });
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(1, CreateKeyPairAndCert());
    }
    done = true;
    watcher.join();

    std::vector<std::string> gone;
    alignas(inotify_event) char buffer[65536];
    for (ssize_t got; (got = ::read(events, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            const std::string name = event->len != 0 ? event->name : "";
            if (name == "key.pem" || name == "cert.pem") {
                gone.push_back(name);
            }
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(events);
    EXPECT_EQ(std::vector<std::string>(), gone);
    EXPECT_EQ(0, missing.load()) << "in " << looks.load() << " looks";
    EXPECT_GT(looks.load(), 0);
    EXPECT_TRUE(HoldsOnePair());
    EXPECT_EQ("0\n", ReplacementFilesIn(sandbox.dir().path()));
}

// Linked key and certificate paths ---------------------------------------------

// The certificate path and the key path are links into folders of their own;
// each link stays, and the file it names is replaced in its folder.
TEST_F(KeyPairFiles, LinkedPathsAreReplacedAtTheirTargets) {
    NewPair();
    const std::string published = sandbox.dir().file("published");
    const std::string keys = sandbox.dir().file("keys");
    ASSERT_EQ(0, ::mkdir(published.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(keys.c_str(), 0700));
    const std::string certTarget = published + "/cert.pem";
    const std::string keyTarget = keys + "/key.pem";
    ASSERT_EQ(0, ::rename(sandbox.certPath().c_str(), certTarget.c_str()));
    ASSERT_EQ(0, ::rename(sandbox.keyPath().c_str(), keyTarget.c_str()));
    ASSERT_EQ(0, ::symlink("published/cert.pem", sandbox.certPath().c_str()));
    ASSERT_EQ(0, ::symlink(keyTarget.c_str(), sandbox.keyPath().c_str()));
    // The certificate's owner and mode are the publisher's.
    ASSERT_EQ(0, ::chmod(certTarget.c_str(), 0640));
    if (IsRoot()) {
        ASSERT_EQ(0, ::chown(certTarget.c_str(), kNobody, kNogroup));
    }
    const std::string oldCert = ReadFile(certTarget);
    const std::string oldKey = ReadFile(keyTarget);
    lines.take();

    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(1, CreateKeyPairAndCert());
        EXPECT_EQ(Lines(), lines.take());
        EXPECT_EQ("published/cert.pem", LinkText(sandbox.certPath()));
        EXPECT_EQ(keyTarget, LinkText(sandbox.keyPath()));
        EXPECT_NE(oldCert, ReadFile(certTarget));
        EXPECT_NE(oldKey, ReadFile(keyTarget));
        EXPECT_EQ(0640u, FileMode(certTarget));
        EXPECT_EQ(IsRoot() ? kNobody : ::geteuid(), OwnerOf(certTarget));
        EXPECT_EQ(0600u, FileMode(keyTarget));
        EXPECT_TRUE(HoldsOnePair());
        for (const std::string& folder : {sandbox.dir().path(), published, keys}) {
            EXPECT_EQ("0\n", ReplacementFilesIn(folder)) << folder;
        }
    }
}

// A plain certificate keeps its owner and mode too.
TEST_F(KeyPairFiles, CertificateKeepsItsOwnerAndMode) {
    NewPair();
    ASSERT_EQ(0, ::chmod(sandbox.certPath().c_str(), 0604));
    if (IsRoot()) {
        ASSERT_EQ(0, ::chown(sandbox.certPath().c_str(), kNobody, kNogroup));
    }
    NewPair();
    EXPECT_EQ(0604u, FileMode(sandbox.certPath()));
    EXPECT_EQ(IsRoot() ? kNobody : ::geteuid(), OwnerOf(sandbox.certPath()));
    EXPECT_EQ(0600u, FileMode(sandbox.keyPath()));
}

// A link that another user made, or one into a folder that another user can
// write, is not followed: the call fails with its line, and nothing changes.
struct RefusedLink {
    const char* name;
    bool key;        // the key path is the link, else the certificate path
    bool otherOwner; // the link is another user's (needs root)
    bool sharedFolder;
};

void PrintTo(const RefusedLink& c, std::ostream* os) {
    *os << c.name;
}

class RefusedLinks : public KeyPairFiles, public ::testing::WithParamInterface<RefusedLink> {};

TEST_P(RefusedLinks, FailTheCallAndChangeNothing) {
    const RefusedLink& c = GetParam();
    if (c.otherOwner && !IsRoot()) {
        GTEST_SKIP() << "making a link another user's needs root";
    }
    NewPair();
    const std::string path = c.key ? sandbox.keyPath() : sandbox.certPath();
    const std::string folder = sandbox.dir().file("target");
    ASSERT_EQ(0, ::mkdir(folder.c_str(), c.sharedFolder ? 0777 : 0755));
    ASSERT_EQ(0, ::chmod(folder.c_str(), c.sharedFolder ? 01777 : 0755));
    const std::string target = folder + "/file.pem";
    ASSERT_EQ(0, ::rename(path.c_str(), target.c_str()));
    ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str()));
    if (c.otherOwner) {
        GiveAway(path);
    }
    const std::string key = ReadFile(sandbox.keyPath());
    const std::string cert = ReadFile(sandbox.certPath());
    lines.take();

    EXPECT_EQ(0, CreateKeyPairAndCert());
    const Lines expected =
        c.key ? Lines{kUnknownKeyError} : Lines{kCertLineStart, path, kCertError};
    EXPECT_EQ(expected, lines.take());
    EXPECT_EQ(target, LinkText(path));
    EXPECT_EQ(key, ReadFile(sandbox.keyPath()));
    EXPECT_EQ(cert, ReadFile(sandbox.certPath()));
    for (const std::string& where : {sandbox.dir().path(), folder}) {
        EXPECT_EQ("0\n", ReplacementFilesIn(where)) << where;
    }
    std::string output;
    DecryptWithStoredKey("", output);
    EXPECT_EQ(Lines{kSmimeReadFailed}, lines.take());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedLinks,
    ::testing::Values(RefusedLink{"CertificateLinkOfAnotherUser", false, true, false},
                      RefusedLink{"CertificateLinkIntoASharedFolder", false, false, true},
                      RefusedLink{"KeyLinkOfAnotherUser", true, true, false},
                      RefusedLink{"KeyLinkIntoASharedFolder", true, false, true}),
    [](const ::testing::TestParamInfo<RefusedLink>& info) { return info.param.name; });

// Folders that another user controls ------------------------------------------

// A folder made for a test, of an owner and mode.
void MakeFolder(const std::string& path, mode_t mode, uid_t owner = ::geteuid()) {
    ASSERT_EQ(0, ::mkdir(path.c_str(), 0700)) << path;
    ASSERT_EQ(0, ::chmod(path.c_str(), mode)) << path;
    ASSERT_EQ(0, ::lchown(path.c_str(), owner, owner == ::geteuid() ? ::getegid() : kNogroup))
        << path;
}

void MakeLink(const std::string& target, const std::string& path, uid_t owner) {
    ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str())) << path;
    ASSERT_EQ(0, ::lchown(path.c_str(), owner, owner == ::geteuid() ? ::getegid() : kNogroup))
        << path;
}

// Where the key and the certificate go, in a layout that another user can
// change; the third user's private folder, which that user would have the
// caller change, is victim.
struct UntrustedLayout {
    const char* name;
    bool needsRoot;
    bool keyRefused; // else only the certificate is
    // Makes the layout in s's folder and gives the key and certificate paths.
    void (*make)(const CryptoSandbox& s, const std::string& victim, std::string& key,
                 std::string& cert);
};

void PrintTo(const UntrustedLayout& c, std::ostream* os) {
    *os << c.name;
}

class UntrustedFolders : public KeyPairFiles,
                         public ::testing::WithParamInterface<UntrustedLayout> {};

// Nothing is created, replaced or removed in any folder: key creation fails
// with its lines, and decryption reads the pair as it is without a lock or
// a cleanup.
TEST_P(UntrustedFolders, AreNeverWritten) {
    const UntrustedLayout& c = GetParam();
    if (c.needsRoot && !IsRoot()) {
        GTEST_SKIP() << "making folders other users' needs root";
    }
    const std::string victim = sandbox.dir().file("victim");
    MakeFolder(victim, 0700, IsRoot() ? kThirdUser : ::geteuid());
    for (const char* name : {"key.pem", "cert.pem", "key.pem.tmp-0123456789abcdef"}) {
        WriteFile(victim + "/" + name, std::string("the third user's ") + name, 0600);
        if (IsRoot()) {
            GiveAway(victim + "/" + name);
            ASSERT_EQ(0, ::lchown((victim + "/" + name).c_str(), kThirdUser, kNogroup));
        }
    }
    std::string key;
    std::string cert;
    c.make(sandbox, victim, key, cert);
    SetRegistryString(kControlKey, kPrivateKeyPathValue, key);
    SetRegistryString(kControlKey, kCertificatePathValue, cert);
    std::string before;
    RunShell("ls -lAnR " + Quote(sandbox.dir().path()) + " | grep -v registry.reg", &before);
    lines.take();

    EXPECT_EQ(0, CreateKeyPairAndCert());
    const Lines expected =
        c.keyRefused ? Lines{kUnknownKeyError} : Lines{kCertLineStart, cert, kCertError};
    EXPECT_EQ(expected, lines.take());
    std::string output;
    DecryptWithStoredKey("", output);
    lines.take();
    std::string after;
    RunShell("ls -lAnR " + Quote(sandbox.dir().path()) + " | grep -v registry.reg", &after);
    EXPECT_EQ(before, after);
    for (const char* name : {"key.pem", "cert.pem", "key.pem.tmp-0123456789abcdef"}) {
        EXPECT_EQ(std::string("the third user's ") + name, ReadFile(victim + "/" + name));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UntrustedFolders,
                         ::testing::Values(
                             // Root's own private key folder inside a folder of another user, who
                             // can put anything in its place.
                             UntrustedLayout{"KeyFolderInAFolderOfAnotherUser", true, true,
                                             [](const CryptoSandbox& s, const std::string&,
                                                std::string& key, std::string& cert) {
                                                 const std::string other = s.dir().file("other");
                                                 MakeFolder(other, 0755, kNobody);
                                                 MakeFolder(other + "/keys", 0700);
                                                 key = other + "/keys/key.pem";
                                                 cert = other + "/keys/cert.pem";
                                             }},
                             // That folder swapped for a link to the third user's folder.
                             UntrustedLayout{"KeyFolderSwappedForALinkToAThirdUser", true, true,
                                             [](const CryptoSandbox& s, const std::string& victim,
                                                std::string& key, std::string& cert) {
                                                 const std::string other = s.dir().file("other");
                                                 MakeFolder(other, 0755, kNobody);
                                                 MakeLink(victim, other + "/keys", kNobody);
                                                 key = other + "/keys/key.pem";
                                                 cert = other + "/keys/cert.pem";
                                             }},
                             // A link of another user's in a sticky shared folder.
                             UntrustedLayout{"LinkOfAnotherUserInASharedFolder", true, true,
                                             [](const CryptoSandbox& s, const std::string& victim,
                                                std::string& key, std::string& cert) {
                                                 const std::string shared = s.dir().file("shared");
                                                 MakeFolder(shared, 01777);
                                                 MakeLink(victim, shared + "/link", kNobody);
                                                 key = shared + "/link/key.pem";
                                                 cert = shared + "/link/cert.pem";
                                             }},
                             // Only the certificate's folder lies inside another user's folder.
                             UntrustedLayout{"CertificateFolderInAFolderOfAnotherUser", true, false,
                                             [](const CryptoSandbox& s, const std::string&,
                                                std::string& key, std::string& cert) {
                                                 const std::string other = s.dir().file("other");
                                                 MakeFolder(other, 0755, kNobody);
                                                 MakeFolder(other + "/published", 0755);
                                                 key = s.keyPath();
                                                 // The key's trusted folder has its lock file.
                                                 WriteFile(key + ".lock", "", 0600);
                                                 cert = other + "/published/cert.pem";
                                             }},
                             // A folder on the way that anyone can write, without the sticky bit.
                             UntrustedLayout{"FolderWritableByOthers", false, true,
                                             [](const CryptoSandbox& s, const std::string&,
                                                std::string& key, std::string& cert) {
                                                 const std::string open = s.dir().file("open");
                                                 MakeFolder(open, 0777);
                                                 MakeFolder(open + "/keys", 0700);
                                                 key = open + "/keys/key.pem";
                                                 cert = open + "/keys/cert.pem";
                                             }}),
                         [](const ::testing::TestParamInfo<UntrustedLayout>& info) {
                             return info.param.name;
                         });

// The folders are checked once and then held open: a folder swapped for a
// link between the check and the file calls leads them nowhere else.
TEST(TrustedFolders, ASwapAfterTheCheckRedirectsNothing) {
    TempFolder dir;
    const std::string keys = dir.file("keys");
    const std::string victim = dir.file("victim");
    MakeFolder(keys, 0700);
    MakeFolder(victim, 0700);
    const std::string target = keys + "/key.pem";
    WriteFile(target, "old", 0600);
    WriteFile(victim + "/key.pem", "victim's", 0600);
    const std::string victimLeftover = victim + "/key.pem.tmp-0123456789abcdef";
    WriteFile(victimLeftover, "victim's leftover", 0600);

    TrustedFolder folder;
    std::string resolved;
    ASSERT_TRUE(ResolveWriteTarget(target, folder, resolved));
    NewFile file;
    ASSERT_TRUE(file.Create(folder, resolved, true));
    ASSERT_TRUE(file.Write("new"));
    ASSERT_TRUE(file.Finish());
    // The folder goes elsewhere, and a link to the victim takes its name.
    ASSERT_EQ(0, ::rename(keys.c_str(), dir.file("moved").c_str()));
    ASSERT_EQ(0, ::symlink(victim.c_str(), keys.c_str()));

    const std::string backup = target + ".tmp-00000000000000b1";
    EXPECT_TRUE(KeepFileAs(folder, target, backup));
    EXPECT_TRUE(ReplaceFileWith(folder, file.path(), target));
    file.Keep();
    EXPECT_TRUE(SyncFolder(folder));
    EXPECT_TRUE(RemoveFile(folder, backup));
    RemoveTemporaryFilesOf(folder, target);
    FileLock lock;
    EXPECT_EQ(FileLock::Result::kLocked, lock.Acquire(folder, target + ".lock", true));

    EXPECT_EQ("new", ReadFile(dir.file("moved/key.pem")));
    EXPECT_TRUE(FileExists(dir.file("moved/key.pem.lock")));
    EXPECT_EQ("victim's", ReadFile(victim + "/key.pem"));
    EXPECT_EQ("victim's leftover", ReadFile(victimLeftover));
    EXPECT_FALSE(FileExists(victim + "/key.pem.lock"));
    std::string listing;
    RunShell("ls -A " + Quote(victim), &listing);
    EXPECT_EQ("key.pem\nkey.pem.tmp-0123456789abcdef\n", listing);
}

// A planted certificate ---------------------------------------------------------

// In a shared folder a certificate may be anyone's: the new one is the
// caller's, and no one else can write it.
TEST_F(KeyPairFiles, CertificatePlantedInASharedFolderBecomesTheCallers) {
    if (!IsRoot()) {
        GTEST_SKIP() << "making the certificate another user's needs root";
    }
    NewPair();
    ASSERT_EQ(0, ::chmod(sandbox.dir().path().c_str(), 01777));
    ASSERT_EQ(0, ::chmod(sandbox.certPath().c_str(), 0666));
    GiveAway(sandbox.certPath());

    NewPair();
    EXPECT_EQ(::geteuid(), OwnerOf(sandbox.certPath()));
    EXPECT_EQ(0u, FileMode(sandbox.certPath()) & 022);
    EXPECT_TRUE(HoldsOnePair());
}

// Locks held by others ---------------------------------------------------------

// A process that holds an exclusive lock on path, as user uid, until it goes.
class LockHolder {
public:
    LockHolder(const std::string& path, uid_t uid) {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            if (uid != ::geteuid() && (::setgid(kNogroup) != 0 || ::setuid(uid) != 0)) {
                ::_exit(1);
            }
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
                ::_exit(1);
            }
            const char held = 1;
            if (::write(ready[1], &held, 1) != 1) {
                ::_exit(1);
            }
            // Until the test is done, or two minutes have passed.
            pollfd done{release[0], POLLIN, 0};
            ::poll(&done, 1, 120000);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char held = 0;
        m_held = m_pid > 0 && ::read(ready[0], &held, 1) == 1;
        ::close(ready[0]);
    }
    ~LockHolder() {
        ::close(m_release);
        if (m_pid > 0) {
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool held() const { return m_held; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_held = false;
};

// A lock that the caller cannot have, held by someone else while both calls
// run: key creation fails with its line, decryption reads the pair unlocked.
struct HeldLock {
    const char* name;
    bool needsRoot;
    // Makes the lock file and holds it; false when that fails.
    void (*hold)(const CryptoSandbox& s, std::unique_ptr<LockHolder>& holder);
};

void PrintTo(const HeldLock& c, std::ostream* os) {
    *os << c.name;
}

class HeldLocks : public KeyPairFiles, public ::testing::WithParamInterface<HeldLock> {};

TEST_P(HeldLocks, FailKeyCreationAndLetDecryptionRead) {
    if (GetParam().needsRoot && !IsRoot()) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    const std::string cert = NewPair();
    std::string message;
    ASSERT_EQ(1, EncryptWithCert("text", cert, message));
    std::unique_ptr<LockHolder> holder;
    GetParam().hold(sandbox, holder);
    ASSERT_TRUE(holder && holder->held());
    const uid_t lockOwner = OwnerOf(sandbox.keyPath() + ".lock");
    lines.take();

    EXPECT_EQ(0, CreateKeyPairAndCert());
    EXPECT_EQ(Lines{kUnknownKeyError}, lines.take());
    EXPECT_EQ(cert, ReadFile(sandbox.certPath()));
    std::string output;
    EXPECT_EQ(1, DecryptWithStoredKey(message, output));
    EXPECT_EQ("text", output);
    EXPECT_EQ(lockOwner, OwnerOf(sandbox.keyPath() + ".lock"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldLocks,
    ::testing::Values(
        // Another user's lock file in a shared key folder is no lock: both
        // calls go on at once.
        HeldLock{"LockFileOfAnotherUser", true,
                 [](const CryptoSandbox& s, std::unique_ptr<LockHolder>& holder) {
                     ASSERT_EQ(0, ::chmod(s.dir().path().c_str(), 01777));
                     const std::string lock = s.keyPath() + ".lock";
                     ASSERT_EQ(0, ::unlink(lock.c_str()));
                     WriteFile(lock, "", 0644);
                     GiveAway(lock);
                     holder = std::make_unique<LockHolder>(lock, kNobody);
                 }},
        // The caller's own lock, held longer than a writer waits
        // (kKeyPairLockWaitSeconds, for each call).
        HeldLock{"LockHeldTooLong", false,
                 [](const CryptoSandbox& s, std::unique_ptr<LockHolder>& holder) {
                     holder = std::make_unique<LockHolder>(s.keyPath() + ".lock", ::geteuid());
                 }}),
    [](const ::testing::TestParamInfo<HeldLock>& info) { return info.param.name; });

} // namespace
