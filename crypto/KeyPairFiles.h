#pragma once

#include "CryptoFiles.h"

#include <string>
#include <vector>

// The files of the key pair, replaced together under a lock that works
// across processes and threads: the lock file "<key>.lock" beside the key.
// Each new file takes the place of its target in one rename, and the old
// file is kept under a second name until the pair is whole, so that both
// targets are there at every moment. The journal "<key>.replacing" names
// the new files and the old ones' second names; a call that finds a journal
// (its writer was killed or failed) finishes that replacement or, when it
// cannot, puts the old files back, so that the pair on disk is always one
// pair. Once an undo has begun, the journal says so, and it is undone to its
// end. A journal, or a file it names, that this code did not write is left
// alone: a replacement fails, a reader reads the pair as it is.
//
// Every folder of the pair is trusted as TrustedFolder says, and every file
// of a replacement or a recovery is reached through its open folder. A key
// or certificate path that is a link is replaced at the link's final target,
// in that target's folder, when the link may be followed.
class KeyPairFiles {
public:
    KeyPairFiles(std::string keyPath, std::string certificatePath);
    KeyPairFiles(const KeyPairFiles&) = delete;
    KeyPairFiles& operator=(const KeyPairFiles&) = delete;

    // Shared with other readers, waiting at most kKeyPairLockWaitSeconds.
    // Without a lock that can be had (a lock file of another user's, one
    // held too long, a folder that is not trusted), the files are read
    // unlocked, and nothing is settled or removed.
    void LockForReading();
    // Exclusive; false when the lock cannot be had within
    // kKeyPairLockWaitSeconds, a folder is not trusted, a path is a link
    // that may not be followed, or an interrupted replacement cannot be
    // settled.
    bool LockForReplacing();

    // The files that the two paths name for writing, and their open
    // folders; empty for a path that is empty, in a folder that is not
    // trusted or a link that may not be followed.
    const std::string& keyTarget() const noexcept { return m_keyTarget; }
    const std::string& certificateTarget() const noexcept { return m_certificateTarget; }
    const TrustedFolder& keyFolder() const noexcept { return m_keyFolder; }
    const TrustedFolder& certificateFolder() const noexcept { return m_certificateFolder; }

    // Puts the finished new files in the places of their targets, all or
    // none; with the exclusive lock held. Each target is one of the two
    // above.
    struct Replacement {
        NewFile* file;
        std::string target;
    };
    bool Replace(const std::vector<Replacement>& files);

private:
    struct Entry {
        const TrustedFolder* folder; // the target's
        std::string target;
        std::string temporary;
        std::string backup; // empty when the target did not exist
    };

    enum class Settled { kSettled, kNotSettled, kRefused };
    Settled Settle();
    bool ReadJournal(std::vector<Entry>& entries, bool& undo) const;
    bool Complete(const std::vector<Entry>& entries, bool undo, bool& replaced);
    bool Undo(const std::vector<Entry>& entries);
    bool SyncFolders(const std::vector<Entry>& entries);
    const TrustedFolder* FolderOfTarget(const std::string& target) const;
    bool WriteJournal(const std::vector<Entry>& entries, bool undo);
    void RemoveLeftovers() noexcept;

    std::string m_keyPath;
    std::string m_certificatePath;
    // The key path's folder: the lock file's and the journal's.
    TrustedFolder m_pathFolder;
    TrustedFolder m_keyFolder;
    TrustedFolder m_certificateFolder;
    std::string m_keyTarget;
    std::string m_certificateTarget;
    std::string m_journalPath;
    std::string m_lockPath;
    FileLock m_lock;
};

// Whether the two paths may hold the key and the certificate: not one file.
bool AreSeparateFiles(const std::string& keyPath, const std::string& certificatePath);
