#include "KeyPairFiles.h"

#include <utility>

namespace {

// The first line of a journal whose replacement is being undone.
const char kUndo[] = "undo";
// Far beyond any journal of two entries.
constexpr std::size_t kJournalLimit = 1u << 16;
constexpr int kNameAttempts = 4;

std::string WriteTargetOf(const std::string& path) {
    std::string target;
    return !path.empty() && ResolveWriteTarget(path, target) ? target : std::string();
}

} // namespace

KeyPairFiles::KeyPairFiles(std::string keyPath, std::string certificatePath)
    : m_keyPath(std::move(keyPath)), m_certificatePath(std::move(certificatePath)),
      m_keyTarget(WriteTargetOf(m_keyPath)), m_certificateTarget(WriteTargetOf(m_certificatePath)),
      m_journalPath(m_keyPath + ".replacing") {}

bool KeyPairFiles::LockForReading() {
    if (m_keyPath.empty() || !m_lock.Acquire(m_keyPath + ".lock", false)) {
        return true;
    }
    if (!PathExists(m_journalPath)) {
        // No replacement runs while the lock is shared: what is there is left
        // over from one that was killed before its journal.
        RemoveLeftovers();
        return true;
    }
    // Settling needs the lock alone; then the files are read under it.
    m_lock.Release();
    if (!m_lock.Acquire(m_keyPath + ".lock", true)) {
        m_lock.Acquire(m_keyPath + ".lock", false);
        return true;
    }
    return Settle() != Settled::kRefused;
}

bool KeyPairFiles::LockForReplacing() {
    return !m_keyTarget.empty() && m_lock.Acquire(m_keyPath + ".lock", true) &&
           Settle() == Settled::kSettled;
}

// With the exclusive lock: what a journal names is finished or undone, and
// files that an interrupted call left beside the targets go.
KeyPairFiles::Settled KeyPairFiles::Settle() {
    if (PathExists(m_journalPath)) {
        std::vector<Entry> entries;
        bool undo = false;
        if (!ReadJournal(entries, undo)) {
            return Settled::kRefused;
        }
        bool replaced = false;
        if (!Complete(entries, undo, replaced) || !RemoveFile(m_journalPath) ||
            !SyncFolderOf(m_journalPath)) {
            return Settled::kNotSettled;
        }
    }
    RemoveLeftovers();
    return Settled::kSettled;
}

// Accepts only a journal as this code writes it: a regular file of the
// caller's, naming the targets of this pair and, for each, files in the
// target's folder with the names that NewFile makes, which are regular files
// of the caller's where they exist.
bool KeyPairFiles::ReadJournal(std::vector<Entry>& entries, bool& undo) const {
    std::string text;
    if (!ReadOwnFile(m_journalPath, text, kJournalLimit) || text.empty() || text.back() != '\n') {
        return false;
    }
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    undo = lines.front() == kUndo;
    if (undo) {
        lines.erase(lines.begin());
    }
    if (lines.empty() || lines.size() % 3 != 0 || lines.size() > 6) {
        return false;
    }
    for (std::size_t i = 0; i < lines.size(); i += 3) {
        Entry entry{lines[i], lines[i + 1], lines[i + 2]};
        const bool ofThisPair = !entry.target.empty() && (entry.target == m_keyTarget ||
                                                          entry.target == m_certificateTarget);
        if (!ofThisPair || (!entries.empty() && entries.front().target == entry.target) ||
            !IsTemporaryNameOf(entry.target, entry.temporary) ||
            (!entry.backup.empty() &&
             (!IsTemporaryNameOf(entry.target, entry.backup) || entry.backup == entry.temporary))) {
            return false;
        }
        for (const std::string* name : {&entry.temporary, &entry.backup}) {
            if (!name->empty() && PathExists(*name) && !IsOwnRegularFile(*name, entry.target)) {
                return false;
            }
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

bool KeyPairFiles::SyncFolders(const std::vector<Entry>& entries) {
    bool synced = true;
    for (const Entry& entry : entries) {
        synced = SyncFolderOf(entry.target) && synced;
    }
    return synced;
}

// Finishes the replacement that entries describe, from whatever point it
// reached; when a step fails, puts every old file back instead. Gives whether
// the targets now hold one pair, new or old; replaced tells which.
bool KeyPairFiles::Complete(const std::vector<Entry>& entries, bool undo, bool& replaced) {
    replaced = false;
    bool forward = !undo;
    // Each old file gets its second name, on the disk, before any new file
    // takes a target's place.
    for (const Entry& entry : entries) {
        if (forward && !entry.backup.empty() && PathExists(entry.temporary) &&
            PathExists(entry.target) && !PathExists(entry.backup)) {
            forward = KeepFileAs(entry.target, entry.backup);
        }
    }
    forward = forward && SyncFolders(entries);
    for (const Entry& entry : entries) {
        if (forward && PathExists(entry.temporary)) {
            forward = ReplaceFileWith(entry.temporary, entry.target);
        }
    }
    if (!forward) {
        // From here on a call that finds the journal undoes the rest. Until
        // that mark is on the disk, the journal still describes a replacement
        // that the next call can finish: nothing may be undone before.
        return (undo || WriteJournal(entries, true)) && Undo(entries);
    }
    const bool settled = SyncFolders(entries);
    for (const Entry& entry : entries) {
        if (!entry.backup.empty()) {
            RemoveFile(entry.backup);
        }
    }
    replaced = true;
    return settled;
}

// Puts every old file back; each step can be taken again by the next call.
bool KeyPairFiles::Undo(const std::vector<Entry>& entries) {
    bool settled = true;
    for (const Entry& entry : entries) {
        // The new file is gone from beside its target once it took the
        // target's place; so the old file's second name goes first.
        const bool placed = !PathExists(entry.temporary);
        if (!entry.backup.empty()) {
            if (PathExists(entry.backup)) {
                // Where the new file never came, the target still holds the old.
                settled = (!placed || IsSameFile(entry.backup, entry.target)
                               ? RemoveFile(entry.backup)
                               : ReplaceFileWith(entry.backup, entry.target)) &&
                          settled;
            }
        } else if (placed) {
            settled = RemoveFile(entry.target) && settled;
        }
        settled = RemoveFile(entry.temporary) && settled;
    }
    return SyncFolders(entries) && settled;
}

void KeyPairFiles::RemoveLeftovers() noexcept {
    if (!m_keyTarget.empty()) {
        RemoveTemporaryFilesOf(m_keyTarget);
    }
    RemoveTemporaryFilesOf(m_journalPath);
    if (!m_certificateTarget.empty()) {
        RemoveTemporaryFilesOf(m_certificateTarget);
    }
}

bool KeyPairFiles::WriteJournal(const std::vector<Entry>& entries, bool undo) {
    std::string journal = undo ? std::string(kUndo) + "\n" : std::string();
    for (const Entry& entry : entries) {
        for (const std::string* line : {&entry.target, &entry.temporary, &entry.backup}) {
            if (line->find('\n') != std::string::npos) {
                return false;
            }
            journal += *line;
            journal += '\n';
        }
    }
    // In place, and on the disk, before the renames that it describes.
    NewFile journalFile;
    if (!journalFile.Create(m_journalPath, true) || !journalFile.Write(journal) ||
        !journalFile.Finish() || !ReplaceFileWith(journalFile.path(), m_journalPath)) {
        return false;
    }
    journalFile.Keep();
    return SyncFolderOf(m_journalPath);
}

bool KeyPairFiles::Replace(const std::vector<Replacement>& files) {
    std::vector<Entry> entries;
    for (const Replacement& replacement : files) {
        // Only the targets that the journal of this pair may name.
        if (replacement.target.empty() ||
            (replacement.target != m_keyTarget && replacement.target != m_certificateTarget)) {
            return false;
        }
        Entry entry{replacement.target, replacement.file->path(), std::string()};
        if (PathExists(entry.target)) {
            // A free name of the same form for the old file's second name.
            int attempt = 0;
            while (!TemporaryNameOf(entry.target, entry.backup) || PathExists(entry.backup)) {
                if (++attempt == kNameAttempts) {
                    return false;
                }
            }
        }
        entries.push_back(std::move(entry));
    }
    if (!WriteJournal(entries, false)) {
        // Without a journal on the disk the renames must not start.
        if (PathExists(m_journalPath) && RemoveFile(m_journalPath)) {
            SyncFolderOf(m_journalPath);
        }
        return false;
    }
    for (const Replacement& replacement : files) {
        replacement.file->Keep(); // the journal owns them now
    }
    bool replaced = false;
    // Otherwise the journal stays, for the next call to settle.
    if (Complete(entries, false, replaced) && RemoveFile(m_journalPath)) {
        SyncFolderOf(m_journalPath);
    }
    return replaced;
}

bool AreSeparateFiles(const std::string& keyPath, const std::string& certificatePath) {
    return keyPath.empty() || certificatePath.empty() || !IsSameFile(keyPath, certificatePath);
}
