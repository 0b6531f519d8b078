#include "CryptoFiles.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<unsigned> g_fileCounter{0};

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) noexcept : m_handle(handle) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (m_handle != INVALID_HANDLE_VALUE) {
            CloseHandle(m_handle);
        }
    }
    HANDLE get() const noexcept { return m_handle; }

private:
    HANDLE m_handle;
};

} // namespace

// Windows has no owner-only mode bits to check; the folder's access control
// list protects the file.
bool ReadOwnerOnlyFile(const std::string& path, char* buffer, std::size_t capacity,
                       std::size_t& length) {
    length = 0;
    FileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE || GetFileType(file.get()) != FILE_TYPE_DISK) {
        return false;
    }
    for (;;) {
        char overflow = 0;
        char* target = length < capacity ? buffer + length : &overflow;
        const DWORD room = length < capacity ? static_cast<DWORD>(capacity - length) : 1;
        DWORD got = 0;
        if (!ReadFile(file.get(), target, room, &got, nullptr)) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (target == &overflow) {
            return false;
        }
        length += got;
    }
}

bool CreateFileBeside(const std::string& target, bool /*ownerOnly*/, std::string& created) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = target;
        name += ".tmp-";
        name += std::to_string(GetCurrentProcessId());
        name += '-';
        name += std::to_string(g_fileCounter.fetch_add(1, std::memory_order_relaxed));
        FileHandle file(CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.get() != INVALID_HANDLE_VALUE) {
            created = std::move(name);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            return false;
        }
    }
    return false;
}

bool ReplaceFileWith(const std::string& source, const std::string& target) {
    return MoveFileExA(source.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool IsSpecialFile(const std::string& path) {
    return path.compare(0, 4, "\\\\.\\") == 0;
}

bool IsExistingFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void RemoveFileQuietly(const std::string& path) noexcept {
    DeleteFileA(path.c_str());
}
