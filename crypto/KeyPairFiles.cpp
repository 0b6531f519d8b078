#include "KeyPairFiles.h"

#include <utility>

namespace {

// The first line of a journal whose replacement is being undone.
const char kUndo[] = "undo";
// Far beyond any journal of two entries.
constexpr std::size_t kJournalLimit = 1u << 16;
constexpr int kNameAttempts = 4;

std::string WriteTargetOf(const std::string& path, TrustedFolder& folder) {
    std::string target;
    return !path.empty() && ResolveWriteTarget(path, folder, target) ? target : std::string();
}

} // namespace

KeyPairFiles::KeyPairFiles(std::string keyPath, std::string certificatePath)
    : m_keyPath(std::move(keyPath)), m_certificatePath(std::move(certificatePath)),
      m_keyTarget(WriteTargetOf(m_keyPath, m_keyFolder)),
      m_certificateTarget(WriteTargetOf(m_certificatePath, m_certificateFolder)),
      m_journalPath(m_keyPath + ".replacing"), m_lockPath(m_keyPath + ".lock") {
    if (!m_keyPath.empty()) {
        m_pathFolder.OpenFolderOf(m_keyPath);
    }
}

void KeyPairFiles::LockForReading() {
    using Result = FileLock::Result;
    if (!m_pathFolder.IsOpen() ||
        m_lock.Acquire(m_pathFolder, m_lockPath, false) != Result::kLocked) {
        return;
    }
    if (!PathExists(m_pathFolder, m_journalPath)) {
        // No replacement runs while the lock is shared: what is there is left
        // over from one that was killed before its journal.
        RemoveLeftovers();
        return;
    }
    // Settling needs the lock alone; then the files are read under it. A
    // journal that is refused stays, and the pair is read as it is: reading
    // changes nothing.
    m_lock.Release();
    if (m_lock.Acquire(m_pathFolder, m_lockPath, true) != Result::kLocked) {
        m_lock.Acquire(m_pathFolder, m_lockPath, false);
        return;
    }
    Settle();
}

bool KeyPairFiles::LockForReplacing() {
    return !m_keyTarget.empty() && m_pathFolder.IsOpen() &&
           m_lock.Acquire(m_pathFolder, m_lockPath, true) == FileLock::Result::kLocked &&
           Settle() == Settled::kSettled;
}

const TrustedFolder* KeyPairFiles::FolderOfTarget(const std::string& target) const {
    if (target.empty()) {
        return nullptr;
    }
    return target == m_keyTarget           ? &m_keyFolder
           : target == m_certificateTarget ? &m_certificateFolder
                                           : nullptr;
}

// With the exclusive lock: what a journal names is finished or undone, and
// files that an interrupted call left beside the targets go.
KeyPairFiles::Settled KeyPairFiles::Settle() {
    if (PathExists(m_pathFolder, m_journalPath)) {
        std::vector<Entry> entries;
        bool undo = false;
        if (!ReadJournal(entries, undo)) {
            return Settled::kRefused;
        }
        bool replaced = false;
        if (!Complete(entries, undo, replaced) || !RemoveFile(m_pathFolder, m_journalPath) ||
            !SyncFolder(m_pathFolder)) {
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
    if (!ReadOwnFile(m_pathFolder, m_journalPath, text, kJournalLimit) || text.empty() ||
        text.back() != '\n') {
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
        Entry entry{FolderOfTarget(lines[i]), lines[i], lines[i + 1], lines[i + 2]};
        if (entry.folder == nullptr ||
            (!entries.empty() && entries.front().target == entry.target) ||
            !IsTemporaryNameOf(entry.target, entry.temporary) ||
            (!entry.backup.empty() &&
             (!IsTemporaryNameOf(entry.target, entry.backup) || entry.backup == entry.temporary))) {
            return false;
        }
        for (const std::string* name : {&entry.temporary, &entry.backup}) {
            if (!name->empty() && PathExists(*entry.folder, *name) &&
                !IsOwnRegularFile(*entry.folder, *name, entry.target)) {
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
        synced = SyncFolder(*entry.folder) && synced;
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
        const TrustedFolder& folder = *entry.folder;
        if (forward && !entry.backup.empty() && PathExists(folder, entry.temporary) &&
            PathExists(folder, entry.target) && !PathExists(folder, entry.backup)) {
            forward = KeepFileAs(folder, entry.target, entry.backup);
        }
    }
    forward = forward && SyncFolders(entries);
    for (const Entry& entry : entries) {
        if (forward && PathExists(*entry.folder, entry.temporary)) {
            forward = ReplaceFileWith(*entry.folder, entry.temporary, entry.target);
        }
    }
    // A new pair that may not last on the disk is no replacement: the old
    // files, still kept, go back.
    forward = forward && SyncFolders(entries);
    if (!forward) {
        // From here on a call that finds the journal undoes the rest. Until
        // that mark is on the disk, the journal still describes a replacement
        // that the next call can finish: nothing may be undone before.
        return (undo || WriteJournal(entries, true)) && Undo(entries);
    }
    for (const Entry& entry : entries) {
        if (!entry.backup.empty()) {
            RemoveFile(*entry.folder, entry.backup);
        }
    }
    replaced = true;
    return true;
}

// Puts every old file back; each step can be taken again by the next call.
bool KeyPairFiles::Undo(const std::vector<Entry>& entries) {
    bool settled = true;
    for (const Entry& entry : entries) {
        // The new file is gone from beside its target once it took the
        // target's place; so the old file's second name goes first.
        const TrustedFolder& folder = *entry.folder;
        const bool placed = !PathExists(folder, entry.temporary);
        if (!entry.backup.empty()) {
            if (PathExists(folder, entry.backup)) {
                // Where the new file never came, the target still holds the old.
                settled = (!placed || IsSameFileIn(folder, entry.backup, entry.target)
                               ? RemoveFile(folder, entry.backup)
                               : ReplaceFileWith(folder, entry.backup, entry.target)) &&
                          settled;
            }
        } else if (placed) {
            settled = RemoveFile(folder, entry.target) && settled;
        }
        settled = RemoveFile(folder, entry.temporary) && settled;
    }
    return SyncFolders(entries) && settled;
}

void KeyPairFiles::RemoveLeftovers() noexcept {
    if (!m_keyTarget.empty()) {
        RemoveTemporaryFilesOf(m_keyFolder, m_keyTarget);
    }
    RemoveTemporaryFilesOf(m_pathFolder, m_journalPath);
    if (!m_certificateTarget.empty()) {
        RemoveTemporaryFilesOf(m_certificateFolder, m_certificateTarget);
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
    if (!journalFile.Create(m_pathFolder, m_journalPath, true) || !journalFile.Write(journal) ||
        !journalFile.Finish() ||
        !ReplaceFileWith(m_pathFolder, journalFile.path(), m_journalPath)) {
        return false;
    }
    journalFile.Keep();
    return SyncFolder(m_pathFolder);
}

bool KeyPairFiles::Replace(const std::vector<Replacement>& files) {
    std::vector<Entry> entries;
    for (const Replacement& replacement : files) {
        // Only the targets that the journal of this pair may name.
        const TrustedFolder* folder = FolderOfTarget(replacement.target);
        if (folder == nullptr) {
            return false;
        }
        Entry entry{folder, replacement.target, replacement.file->path(), std::string()};
        if (PathExists(*folder, entry.target)) {
            // A free name of the same form for the old file's second name.
            int attempt = 0;
            while (!TemporaryNameOf(entry.target, entry.backup) ||
                   PathExists(*folder, entry.backup)) {
                if (++attempt == kNameAttempts) {
                    return false;
                }
            }
        }
        entries.push_back(std::move(entry));
    }
    if (!WriteJournal(entries, false)) {
        // Without a journal on the disk the renames must not start.
        if (PathExists(m_pathFolder, m_journalPath) && RemoveFile(m_pathFolder, m_journalPath)) {
            SyncFolder(m_pathFolder);
        }
        return false;
    }
    for (const Replacement& replacement : files) {
        replacement.file->Keep(); // the journal owns them now
    }
    bool replaced = false;
    // Otherwise the journal stays, for the next call to settle.
    if (Complete(entries, false, replaced) && RemoveFile(m_pathFolder, m_journalPath)) {
        SyncFolder(m_pathFolder);
    }
    return replaced;
}

bool AreSeparateFiles(const std::string& keyPath, const std::string& certificatePath) {
    return keyPath.empty() || certificatePath.empty() || !IsSameFile(keyPath, certificatePath);
}
