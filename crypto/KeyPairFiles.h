#pragma once

#include "CryptoFiles.h"

#include <string>
#include <vector>

// The files of the key pair, replaced together under a lock that works
// across processes and threads: the lock file "<key>.lock" beside the key.
// While new files are put in place, the journal "<key>.replacing" names them
// with the copies of the old files; a call that finds a journal (its writer
// was killed or failed) finishes that replacement or, when it cannot, puts
// the old files back, so that the pair on disk is always one pair. Once an
// undo has begun, the journal says so, and it is undone to its end.
class KeyPairFiles {
public:
    KeyPairFiles(std::string keyPath, std::string certificatePath);
    KeyPairFiles(const KeyPairFiles&) = delete;
    KeyPairFiles& operator=(const KeyPairFiles&) = delete;

    // Shared with other readers. Without a lock file that can be had, the
    // files are read unlocked (no one who cannot make it can replace them).
    void LockForReading();
    // Exclusive; false when the lock cannot be had or an interrupted
    // replacement cannot be settled.
    bool LockForReplacing();

    // Puts the finished new files in the places of their targets, all or
    // none; with the exclusive lock held.
    struct Replacement {
        NewFile* file;
        std::string target;
    };
    bool Replace(const std::vector<Replacement>& files);

private:
    struct Entry {
        std::string target;
        std::string temporary;
        std::string backup; // empty when the target did not exist
    };

    bool Settle();
    bool Complete(const std::vector<Entry>& entries, bool undo, bool& replaced);
    bool WriteJournal(const std::vector<Entry>& entries, bool undo);
    void RemoveLeftovers() noexcept;

    std::string m_keyPath;
    std::string m_certificatePath;
    std::string m_journalPath;
    FileLock m_lock;
};

// Whether the two paths may hold the key and the certificate: not one file.
bool AreSeparateFiles(const std::string& keyPath, const std::string& certificatePath);
