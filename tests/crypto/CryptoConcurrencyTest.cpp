// Eight threads start operations together in a fresh process.

#include "CryptoOperations.h"
#include "CryptoPreamble.h"
#include "CryptoTestSupport.h"
#include "OpenSSLLifecycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace crypto_test;

namespace {

// The tests share out the work by the remainder of the thread number, so this should stay a
// multiple of 4; the count of two traces for each line further down rests on 8.
constexpr int kThreads = 8;

// Starts every task at once, each on a thread of its own, and waits for all.
void RunTogether(const std::vector<std::function<void()>>& tasks) {
    // Counts the threads that have not arrived yet. Each one takes itself off and then waits for
    // zero, so no task starts before the last thread is running. The threads refer to this counter
    // and to the caller's tasks, which is sound because all are joined before the function
    // returns.
    std::atomic<int> waiting{static_cast<int>(tasks.size())};
    std::vector<std::thread> threads;
    for (const auto& task : tasks) {
        threads.emplace_back([&waiting, &task] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
                // Gives up the processor while waiting, so that the late threads get their turn on
                // a machine with fewer than eight cores.
                std::this_thread::yield();
            }
            task();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". The part must not be empty,
// or the search would never move on.
int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

class Concurrency : public ::testing::Test {
protected:
    void SetUp() override {
        client = sandbox.dir().file("client");
        // With a client folder set, preparation has something to add to PATH and no line about a
        // missing folder is traced.
        SetRegistryString(kClientKey, "QuellonClientFolder", client);
        ::setenv("PATH", "/usr/bin:/bin", 1);
        // A pair made by the command line, so that no operation runs before the threads.
        const std::string passIn = Quote("file:" + sandbox.passPhrasePath());
        ASSERT_EQ(0, RunShell("openssl req -x509 -newkey rsa:1024 -subj /CN=Draventis -days 2 "
                              "-keyout " +
                              Quote(sandbox.keyPath()) + " -passout " + passIn + " -out " +
                              Quote(sandbox.certPath()) + " 2>/dev/null"));
        WriteFile(sandbox.dir().file("plain"), "concurrent text");
        ASSERT_EQ(0,
                  RunShell("openssl smime -encrypt -binary -aes256 -in " +
                           Quote(sandbox.dir().file("plain")) + " -out " +
                           Quote(sandbox.dir().file("message")) + " " + Quote(sandbox.certPath())));
        ASSERT_EQ(0, RunShell("openssl pkcs12 -export -in " + Quote(sandbox.certPath()) +
                              " -inkey " + Quote(sandbox.keyPath()) + " -passin " + passIn +
                              " -passout pass:secret -out " + Quote(sandbox.dir().file("p.p12"))));
    }

    CryptoSandbox sandbox;
    std::string client;
};

TEST_F(Concurrency, FirstOperationsOnEightThreadsPrepareOnceAndAllSucceed) {
    // Holds only if nothing in this process has run an operation before, so this test needs a
    // fresh process and cannot follow another one.
    ASSERT_FALSE(IsCryptoPrepared());
    const std::string cert = ReadFile(sandbox.certPath());
    const std::string message = ReadFile(sandbox.dir().file("message"));
    const std::string p12 = sandbox.dir().file("p.p12");

    DebugLines lines;
    // Both vectors have their full size before the threads start, and each thread writes only its
    // own element, so no lock is needed. A code left at -1 would show a task that never ran.
    std::vector<std::string> results(kThreads);
    std::vector<int> codes(kThreads, -1);
    std::vector<std::function<void()>> tasks;
    for (int i = 0; i < kThreads; ++i) {
        // The index is copied because the loop changes it; everything else is shared by reference
        // and outlives the threads.
        tasks.emplace_back([&, i] {
            switch (i % 4) {
            case 0:
                codes[i] = Sha1HexDigest("abc", results[i]);
                break;
            case 1:
                codes[i] = EncryptWithCert("text " + std::to_string(i), cert, results[i]);
                break;
            case 2:
                codes[i] = DecryptWithStoredKey(message, results[i]);
                break;
            default:
                codes[i] = GetP12FirstCerSubjectCN(p12, "secret", results[i]);
                break;
            }
        });
    }
    RunTogether(tasks);

    EXPECT_EQ(1, GetOpenSSLLifecycleSnapshot().fullInitializations);
    const std::string path = std::getenv("PATH");
    // The folder must be appended once, however many threads came to the preparation together.
    EXPECT_EQ(1, Count(path, ";" + client)) << path;

    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(1, codes[i]) << i;
        switch (i % 4) {
        case 0:
            EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", results[i]);
            break;
        case 1: {
            std::string decrypted;
            // Encrypted messages differ from run to run, so the result is checked by decrypting
            // it. This happens before the debug lines are taken, so these decryptions must not
            // trace anything either.
            EXPECT_EQ(1, DecryptWithStoredKey(results[i], decrypted));
            EXPECT_EQ("text " + std::to_string(i), decrypted);
            break;
        }
        case 2:
            EXPECT_EQ("concurrent text", results[i]);
            break;
        default:
            EXPECT_EQ("Draventis", results[i]);
            break;
        }
    }

    // Only the two encryptions traced, thirteen lines each.
    std::map<std::string, int> counts;
    for (const std::string& line : lines.take()) {
        ++counts[line];
    }
    // Threads 1 and 5 encrypt, and their lines may interleave in any order. Counting by text
    // avoids depending on it: 13 different lines, each seen twice, 26 in all.
    EXPECT_EQ(13u, counts.size());
    for (const auto& entry : counts) {
        EXPECT_EQ(2, entry.second) << entry.first;
    }

    std::string digest;
    // One more operation after the rush must leave PATH and the initialisation count as they were.
    Sha1HexDigest("", digest);
    EXPECT_EQ(path, std::getenv("PATH"));
    EXPECT_EQ(1, GetOpenSSLLifecycleSnapshot().fullInitializations);
}

// Encryptions for two certificates, interleaved on eight threads: every
// message is for the certificate it was asked for. The stored key opens each
// message made for its own certificate, and none made for the other one.
TEST_F(Concurrency, EncryptionsForTwoCertificatesEachReachTheirOwnRecipient) {
    const std::string other = sandbox.dir().file("other.pem");
    ASSERT_EQ(0, RunShell("openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=Other -days 2 "
                          "-keyout " +
                          Quote(sandbox.dir().file("other.key")) + " -out " + Quote(other) +
                          " 2>/dev/null"));
    const std::string certs[] = {ReadFile(sandbox.certPath()), ReadFile(other)};
    constexpr int kEach = 12;
    std::vector<std::vector<std::string>> messages(kThreads, std::vector<std::string>(kEach));
    std::vector<int> failed(kThreads, 0);
    std::vector<std::function<void()>> tasks;
    for (int i = 0; i < kThreads; ++i) {
        tasks.emplace_back([&, i] {
            for (int k = 0; k < kEach; ++k) {
                const std::string text = "text " + std::to_string(i) + "." + std::to_string(k);
                if (EncryptWithCert(text, certs[(i + k) % 2], messages[i][k]) != 1)
                    ++failed[i];
            }
        });
    }
    RunTogether(tasks);
    EXPECT_EQ(std::vector<int>(kThreads, 0), failed);

    DebugLines lines;
    for (int i = 0; i < kThreads; ++i) {
        for (int k = 0; k < kEach; ++k) {
            std::string decrypted;
            const int opened = DecryptWithStoredKey(messages[i][k], decrypted);
            if ((i + k) % 2 == 0) {
                EXPECT_EQ(1, opened) << i << "." << k;
                EXPECT_EQ("text " + std::to_string(i) + "." + std::to_string(k), decrypted);
            } else {
                EXPECT_EQ(0, opened) << i << "." << k << " is for the other certificate";
            }
        }
    }
}

TEST_F(Concurrency, OverlappingKeyPairCreationsLeaveOneWholePair) {
    // Encrypted for the pair made in SetUp, so it can be decrypted only until the first new pair
    // replaces that one.
    const std::string message = ReadFile(sandbox.dir().file("message"));
    std::vector<int> codes(kThreads, -1);
    std::vector<std::string> results(kThreads);
    std::vector<std::function<void()>> tasks;
    for (int i = 0; i < kThreads; ++i) {
        tasks.emplace_back([&, i] {
            if (i % 2 == 0) {
                codes[i] = CreateKeyPairAndCert();
            } else {
                // Either the old pair or a new one, never half of each.
                codes[i] = DecryptWithStoredKey(message, results[i]);
            }
        });
    }
    DebugLines lines;
    RunTogether(tasks);

    for (int i = 0; i < kThreads; ++i) {
        if (i % 2 == 0) {
            // A reader may fail, because the pair may have changed before its turn, but a reported
            // success must bring the right text.
            EXPECT_EQ(1, codes[i]) << i;
        } else if (codes[i] == 1) {
            EXPECT_EQ("concurrent text", results[i]);
        }
    }
    for (const std::string& line : lines.take()) {
        // The one failure allowed is a readable pair that does not fit the old message. A missing
        // or half-written file would show up as some other line.
        EXPECT_EQ("PKCS7 decryption failed", line);
    }

    // The pair on disk belongs together.
    std::string encrypted;
    ASSERT_EQ(1, EncryptWithCert("whole", ReadFile(sandbox.certPath()), encrypted));
    std::string decrypted;
    EXPECT_EQ(1, DecryptWithStoredKey(encrypted, decrypted));
    EXPECT_EQ("whole", decrypted);
    EXPECT_EQ(0600u, FileMode(sandbox.keyPath()));

    std::string listing;
    // Lists names only, hidden ones included, so the sandbox's own path cannot match. grep prints
    // 0 but exits with 1 when it finds nothing, which is why the status is ignored.
    RunShell("ls -A " + Quote(sandbox.dir().path()) + " | grep -c tmp", &listing);
    EXPECT_EQ("0\n", listing);
}

} // namespace
