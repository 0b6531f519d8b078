#include "KeyPairFiles.h"

#include <RegularFile.h>

#include <utility>

namespace {

// The first line of a journal whose replacement is being undone.
const char kUndo[] = "undo";

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

KeyPairFiles::KeyPairFiles(std::string keyPath, std::string certificatePath)
    : m_keyPath(std::move(keyPath)), m_certificatePath(std::move(certificatePath)),
      m_journalPath(m_keyPath + ".replacing") {}

void KeyPairFiles::LockForReading() {
    if (m_keyPath.empty() || !m_lock.Acquire(m_keyPath + ".lock", false)) {
        return;
    }
    if (!PathExists(m_journalPath)) {
        // No replacement runs while the lock is shared: what is there is left
        // over from one that was killed before its journal.
        RemoveLeftovers();
        return;
    }
    // Settling needs the lock alone; then the files are read under it.
    m_lock.Release();
    if (!m_lock.Acquire(m_keyPath + ".lock", true)) {
        m_lock.Acquire(m_keyPath + ".lock", false);
        return;
    }
    Settle();
}

bool KeyPairFiles::LockForReplacing() {
    return !m_keyPath.empty() && m_lock.Acquire(m_keyPath + ".lock", true) && Settle();
}

// With the exclusive lock: what a journal names is finished or undone, and
// files that an interrupted call left beside the targets go.
bool KeyPairFiles::Settle() {
    if (PathExists(m_journalPath)) {
        std::string text;
        if (!ReadRegularFile(m_journalPath, text)) {
            return false;
        }
        std::vector<std::string> lines;
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        // A replacement that was being undone is undone to its end.
        const bool undo = !lines.empty() && lines.front() == kUndo;
        if (undo) {
            lines.erase(lines.begin());
        }
        std::vector<Entry> entries;
        bool wellFormed = lines.size() % 3 == 0;
        for (std::size_t i = 0; wellFormed && i < lines.size(); i += 3) {
            Entry entry{lines[i], lines[i + 1], lines[i + 2]};
            // Only files of this pair, named as this code names them.
            const std::string prefix = TemporaryPrefixOf(entry.target);
            wellFormed = (entry.target == m_keyPath || entry.target == m_certificatePath) &&
                         StartsWith(entry.temporary, prefix) &&
                         (entry.backup.empty() || StartsWith(entry.backup, prefix));
            entries.push_back(std::move(entry));
        }
        bool replaced = false;
        if (wellFormed && !Complete(entries, undo, replaced)) {
            return false;
        }
        if (!RemoveFile(m_journalPath) || !SyncFolderOf(m_journalPath)) {
            return false;
        }
    }
    RemoveLeftovers();
    return true;
}

// Finishes the replacement that entries describe, from whatever point it
// reached; when a step fails, puts every old file back instead. Gives whether
// the targets now hold one pair, new or old; replaced tells which.
bool KeyPairFiles::Complete(const std::vector<Entry>& entries, bool undo, bool& replaced) {
    bool forward = !undo;
    // Old files aside first, then the new ones in: a target that cannot be
    // moved is found before any new file is in place.
    for (const Entry& entry : entries) {
        if (forward && !entry.backup.empty() && PathExists(entry.temporary) &&
            PathExists(entry.target) && !PathExists(entry.backup)) {
            forward = ReplaceFileWith(entry.target, entry.backup);
        }
    }
    for (const Entry& entry : entries) {
        if (forward && PathExists(entry.temporary)) {
            forward = ReplaceFileWith(entry.temporary, entry.target);
        }
    }
    // From here on a call that finds the journal undoes the rest.
    if (!forward && !undo) {
        WriteJournal(entries, true);
    }
    bool settled = true;
    for (const Entry& entry : entries) {
        if (forward) {
            settled = (entry.backup.empty() || RemoveFile(entry.backup)) && settled;
        } else {
            // The new file, placed or not, goes; the old one comes back.
            const bool placed = !PathExists(entry.temporary);
            settled = RemoveFile(entry.temporary) && settled;
            if (!entry.backup.empty()) {
                if (PathExists(entry.backup)) {
                    settled = ReplaceFileWith(entry.backup, entry.target) && settled;
                }
            } else if (placed) {
                settled = RemoveFile(entry.target) && settled;
            }
        }
        settled = SyncFolderOf(entry.target) && settled;
    }
    replaced = forward;
    return settled;
}

void KeyPairFiles::RemoveLeftovers() noexcept {
    RemoveTemporaryFilesOf(m_keyPath);
    RemoveTemporaryFilesOf(m_journalPath);
    if (!m_certificatePath.empty()) {
        RemoveTemporaryFilesOf(m_certificatePath);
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
        Entry entry{replacement.target, replacement.file->path(), std::string()};
        if (PathExists(entry.target)) {
            // A name of the same form, which no NewFile of this call holds.
            NewFile reserved;
            if (!reserved.Create(entry.target, true)) {
                return false;
            }
            entry.backup = reserved.path();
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
