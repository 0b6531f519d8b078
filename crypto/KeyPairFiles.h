#pragma once

#include <mutex>
#include <shared_mutex>
#include <string>

// Key pair creation runs one call at a time in a process.
std::mutex& KeyPairCreationMutex();

// Held exclusively while a new pair is put in place and shared while a pair
// is read, so that a reader sees both files of one pair.
std::shared_mutex& KeyPairFilesMutex();

// A file written beside its target and put in the target's place by Commit.
// Removed when it goes uncommitted.
class PendingFile {
public:
    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // False when target is empty or the file cannot be created.
    bool Create(const std::string& target, bool ownerOnly);
    const std::string& path() const noexcept { return m_path; }
    bool Commit();

private:
    std::string m_target;
    std::string m_path;
};
