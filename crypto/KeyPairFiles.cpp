#include "KeyPairFiles.h"

#include "CryptoFiles.h"

std::mutex& KeyPairCreationMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_mutex& KeyPairFilesMutex() {
    static std::shared_mutex mutex;
    return mutex;
}

PendingFile::~PendingFile() {
    if (!m_path.empty()) {
        RemoveFileQuietly(m_path);
    }
}

bool PendingFile::Create(const std::string& target, bool ownerOnly) {
    // A folder in the target's place could not be replaced later.
    if (target.empty() || IsExistingFolder(target)) {
        return false;
    }
    std::string created;
    if (!CreateFileBeside(target, ownerOnly, created)) {
        return false;
    }
    if (!m_path.empty()) {
        RemoveFileQuietly(m_path);
    }
    m_target = target;
    m_path = std::move(created);
    return true;
}

bool PendingFile::Commit() {
    if (m_path.empty() || !ReplaceFileWith(m_path, m_target)) {
        return false;
    }
    m_path.clear();
    return true;
}
