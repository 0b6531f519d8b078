/*
 * Does the same work on Windows with full paths instead of a folder descriptor: a TrustedFolder is
 * a path that passed a check for links owned by other accounts. Ownership is judged from the
 * security descriptor of an open handle, and links are opened as themselves so that their own
 * owner counts. A replacement goes from ResolveWriteTarget through NewFile's Create, Write and
 * Finish to ReplaceFileWith. Finish must come before the rename, because NewFile opens its file
 * without sharing. A NewFile that still has a path deletes that file when destroyed.
 */
#include "CryptoFiles.h"

#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <io.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

namespace {

// Deleter for memory that the security functions allocate with LocalAlloc; delete or free would be
// wrong for it.
struct LocalRelease {
    void operator()(void* memory) const noexcept { LocalFree(memory); }
};

std::string::size_type LastSeparator(const std::string& path) {
    return path.find_last_of("\\/");
}

std::string FolderOf(const std::string& path) {
    const std::string::size_type separator = LastSeparator(path);
    // The separator stays on, unlike in a plain parent path: "C:\key.pem" gives "C:\", whereas
    // "C:" alone would mean the current folder of that drive. Callers can append a file name
    // directly, except to ".".
    return separator == std::string::npos ? "." : path.substr(0, separator + 1);
}

// The calling process's TOKEN_USER, or null.
std::unique_ptr<unsigned char[]> CurrentUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return nullptr;
    }
    AutoKernelHANDLE owned(token);
    DWORD size = 0;
    // The first call has no buffer and is expected to fail; it only reports the size needed. The
    // SID in the result points into this same buffer, so callers must keep the buffer while they
    // use the SID.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size == 0 ? 1 : size]);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
        return nullptr;
    }
    return buffer;
}

// The SID of the calling process's user, as text.
std::string CurrentUserSid() {
    const std::unique_ptr<unsigned char[]> user = CurrentUser();
    char* text = nullptr;
    if (!user ||
        !ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, &text)) {
        return std::string();
    }
    // Takes charge of the text before it is copied into the returned string, so it is freed even
    // if that copy throws.
    std::unique_ptr<void, LocalRelease> release(text);
    return text;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    return IsWellKnownSid(sid, type) != FALSE;
}

// Whether the open file belongs to the caller, SYSTEM or Administrators.
bool IsOwnedByTheCaller(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    // owner points into descriptor, so the release must wait until the comparisons below are done.
    std::unique_ptr<void, LocalRelease> release(descriptor);
    if (owner == nullptr) {
        return false;
    }
    // Files created by an elevated administrator are often owned by the Administrators group
    // rather than the user, so comparing with the user's SID alone would reject them.
    if (IsWellKnown(owner, WinLocalSystemSid) || IsWellKnown(owner, WinBuiltinAdministratorsSid)) {
        return true;
    }
    const std::unique_ptr<unsigned char[]> user = CurrentUser();
    return user && EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid);
}

// The owner's SID of the open file, or nothing.
std::unique_ptr<unsigned char[]> OwnerOf(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (file == INVALID_HANDLE_VALUE ||
        GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
        return nullptr;
    }
    std::unique_ptr<void, LocalRelease> release(descriptor);
    if (owner == nullptr || !IsValidSid(owner)) {
        return nullptr;
    }
    // The SID is copied because the descriptor it lies in is freed on return.
    const DWORD length = GetLengthSid(owner);
    std::unique_ptr<unsigned char[]> copy(new unsigned char[length]);
    if (!CopySid(length, copy.get(), owner)) {
        return nullptr;
    }
    return copy;
}

// The file or link itself at path, never what a link names.
AutoFileHANDLE OpenNotFollowed(const std::string& path, DWORD access) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself, and FILE_FLAG_BACKUP_SEMANTICS is what
    // lets CreateFileA open a folder. Full sharing avoids blocking others who use the file. To
    // query the owner, callers must ask for READ_CONTROL.
    return AutoFileHANDLE(CreateFileA(
        path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// A disk file, not a folder or a link.
bool IsRegularHandle(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    // An invalid handle gives false, so callers can pass the result of a failed open directly. The
    // file type test excludes pipes and devices such as NUL.
    return file != INVALID_HANDLE_VALUE && GetFileType(file) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(file, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Whether path, or a folder above it, is a reparse point (a link or a
// junction) that another account than the caller, SYSTEM and Administrators
// owns: such a point could lead the caller's writes anywhere.
bool HasForeignReparsePoint(const std::string& path, std::string* problem) {
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    // A return of MAX_PATH or more means the path did not fit. The function answers true whenever
    // it cannot tell, so a path that cannot be examined is refused.
    if (length == 0 || length >= MAX_PATH) {
        if (problem != nullptr) {
            *problem = path + " cannot be read";
        }
        return true;
    }
    // For "C:\a\b\" the loop tests "C:\a", then "C:\a\b", then the whole text. The search starts
    // at index 3 to step over "C:\", and the whole text is tested last, when no separator is left.
    const std::string whole(full, length);
    // Each prefix that ends before a separator, past the root.
    for (std::string::size_type at = whole.find_first_of("\\/", 3);;
         at = whole.find_first_of("\\/", at + 1)) {
        const std::string prefix = at == std::string::npos ? whole : whole.substr(0, at);
        const DWORD attributes = GetFileAttributesA(prefix.c_str());
        // A part that does not exist is passed over here; OpenFolderOf reports a missing folder
        // itself.
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            const AutoFileHANDLE point =
                OpenNotFollowed(prefix, READ_CONTROL | FILE_READ_ATTRIBUTES);
            // A reparse point that cannot be opened has an unknown owner and is treated as
            // foreign.
            if (point.get() == INVALID_HANDLE_VALUE || !IsOwnedByTheCaller(point.get())) {
                if (problem != nullptr) {
                    *problem = prefix + " is a reparse point of another account";
                }
                return true;
            }
        }
        if (at == std::string::npos) {
            return false;
        }
    }
}

} // namespace

bool TrustedFolder::OpenFolderOf(const std::string& path, std::string* problem) {
    // m_path is filled only after both checks pass, so a failed call leaves the object not open,
    // whatever it held before.
    m_path.clear();
    m_closed = false;
    const std::string folder = FolderOf(path);
    if (HasForeignReparsePoint(folder, problem)) {
        return false;
    }
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        if (problem != nullptr) {
            *problem = folder + " does not exist";
        }
        return false;
    }
    m_path = folder;
    // Who may add files is the folder's access control list's business.
    m_closed = true;
    return true;
}

bool TrustedFolder::IsOpen() const noexcept {
    return !m_path.empty();
}

bool RandomBytes(unsigned char* bytes, std::size_t count) {
    // The null algorithm handle is allowed only together with BCRYPT_USE_SYSTEM_PREFERRED_RNG.
    // Zero is the success status.
    return BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

NewFile::~NewFile() {
    // The file was opened without sharing, so the handle must be closed first or DeleteFileA would
    // fail.
    m_file.reset();
    if (!m_path.empty()) {
        DeleteFileA(m_path.c_str());
    }
}

bool NewFile::Create(const std::string& target, bool ownerOnly) {
    TrustedFolder folder;
    return folder.OpenFolderOf(target) && Create(folder, target, ownerOnly);
}

bool NewFile::Create(const TrustedFolder& folder, const std::string& target, bool ownerOnly) {
    // A repeated Create throws the previous temporary file away, closing it before the delete for
    // the same reason as the destructor.
    m_file.reset();
    if (!m_path.empty()) {
        DeleteFileA(m_path.c_str());
        m_path.clear();
    }
    // Owner-only: the owner, SYSTEM and Administrators, nothing inherited.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ownerOnly) {
        const std::string user = CurrentUserSid();
        const std::string sddl = "D:P(A;;FA;;;" + user + ")(A;;FA;;;SY)(A;;FA;;;BA)";
        // An empty SID would make a malformed list, so it fails the call instead of falling back
        // to inherited access.
        if (user.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorA(
                                sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
            return false;
        }
    }
    // Owns the descriptor until the function returns, because attributes points to it during each
    // attempt below. For ownerOnly false it is null and nothing is freed.
    std::unique_ptr<void, LocalRelease> release(descriptor);
    if (!folder.IsOpen()) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string name;
        if (!TemporaryNameOf(target, name)) {
            return false;
        }
        // CREATE_NEW never opens an existing file, and the access list applies from the moment of
        // creation, so there is no interval with wider access. Share mode 0 keeps others out until
        // the handle is closed.
        AutoFileHANDLE file(CreateFileA(name.c_str(), GENERIC_WRITE, 0,
                                        ownerOnly ? &attributes : nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.get() == INVALID_HANDLE_VALUE) {
            // A taken name leads to another one, four attempts at most; other errors end the call.
            if (GetLastError() == ERROR_FILE_EXISTS) {
                continue;
            }
            return false;
        }
        m_file = std::move(file);
        m_path = name;
        return true;
    }
    return false;
}

// The new file keeps the list it inherits from the folder.
bool NewFile::TakeOwnerAndModeOf(const TrustedFolder&, const std::string&) {
    return static_cast<bool>(m_file);
}

bool NewFile::Write(const std::string& bytes) {
    std::size_t done = 0;
    while (m_file && done < bytes.size()) {
        DWORD written = 0;
        // WriteFile counts in a DWORD, so large data goes out in pieces of at most 1 MiB: 2500000
        // bytes become 1048576, 1048576 and 402848. The minimum is taken in size_t before the
        // cast, so nothing is cut off.
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        if (!WriteFile(m_file.get(), bytes.data() + done, chunk, &written, nullptr)) {
            return false;
        }
        done += written;
    }
    // Empty data succeeds if the file is open; without an open file the loop is skipped and the
    // result is false.
    return static_cast<bool>(m_file);
}

bool NewFile::Finish() {
    if (!m_file) {
        return false;
    }
    // Flushing needs the open handle, so it comes before the reset. The handle is closed even when
    // the flush fails, and Write and Finish then return false until the next Create.
    const bool flushed = FlushFileBuffers(m_file.get()) != 0;
    m_file.reset();
    return flushed;
}

FileLock::Result FileLock::Acquire(const TrustedFolder& folder, const std::string& path,
                                   bool exclusive) {
    Release();
    if (!folder.IsOpen()) {
        return Result::kFailed;
    }
    // With this flag a link at path is opened as itself, and IsRegularHandle then refuses it
    // instead of a lock being taken on the file it names.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    // Sharing is complete so that competing processes can all open the file and meet at
    // LockFileEx, not at the open. READ_CONTROL is needed for the owner check.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, flags, nullptr);
    // A shared lock needs only read access, so a reader may fall back to an existing file it
    // cannot write. OPEN_EXISTING means this second attempt creates nothing.
    if (handle == INVALID_HANDLE_VALUE && !exclusive) {
        handle = CreateFileA(path.c_str(), GENERIC_READ | READ_CONTROL,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, flags, nullptr);
    }
    AutoFileHANDLE file(handle);
    if (file.get() == INVALID_HANDLE_VALUE) {
        return Result::kFailed;
    }
    if (!IsRegularHandle(file.get()) || !IsOwnedByTheCaller(file.get())) {
        return Result::kRefused;
    }
    // The 64-bit tick count does not wrap in practice, so a plain comparison with the deadline is
    // enough.
    const ULONGLONG deadline = GetTickCount64() + kKeyPairLockWaitSeconds * 1000ull;
    DWORD pause = 1;
    for (;;) {
        // The zeroed structure sets the start offset to 0, and the two MAXDWORD values give a
        // length up to the largest range. A range may reach past the end of the file, so an empty
        // lock file works.
        OVERLAPPED whole{};
        if (LockFileEx(file.get(),
                       (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY, 0,
                       MAXDWORD, MAXDWORD, &whole)) {
            break;
        }
        // Only a lock held by someone else is worth waiting for.
        if (GetLastError() != ERROR_LOCK_VIOLATION) {
            return Result::kFailed;
        }
        if (GetTickCount64() >= deadline) {
            return Result::kTimedOut;
        }
        Sleep(pause);
        // The waits run 1, 2, 4, 8, 16 and then 20 milliseconds.
        pause = std::min<DWORD>(pause * 2, 20);
    }
    // Closing the handle ends the lock, so m_file has to keep it for as long as the lock should
    // hold.
    m_file = std::move(file);
    return Result::kLocked;
}

bool ReplaceFileWith(const TrustedFolder&, const std::string& source, const std::string& target) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails rather than turning into a
    // copy. The write-through flag delays the return until the move is on disk, which SyncFolder
    // relies on.
    return MoveFileExA(source.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool KeepFileAs(const TrustedFolder&, const std::string& target, const std::string& backup) {
    // A hard link costs no copying and keeps the old content when target is replaced. The copy
    // serves file systems without hard links, and its TRUE argument makes an existing backup a
    // failure.
    if (CreateHardLinkA(backup.c_str(), target.c_str(), nullptr)) {
        return true;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS ||
        !CopyFileA(target.c_str(), backup.c_str(), TRUE)) {
        return false;
    }
    // The finished copy is opened again just to flush it, so that success means the backup is on
    // disk.
    AutoFileHANDLE copy(CreateFileA(backup.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (copy.get() == INVALID_HANDLE_VALUE || !FlushFileBuffers(copy.get())) {
        // The handle allows no sharing and must be closed before the unflushed copy can be
        // deleted.
        copy.reset();
        DeleteFileA(backup.c_str());
        return false;
    }
    return true;
}

bool ReadOwnFile(const TrustedFolder&, const std::string& path, std::string& contents,
                 std::size_t limit) {
    contents.clear();
    // The type, the owner and the content all come from this one handle, so a file swapped in at
    // the path afterwards changes nothing.
    const AutoFileHANDLE file = OpenNotFollowed(path, GENERIC_READ | READ_CONTROL);
    if (!IsRegularHandle(file.get()) || !IsOwnedByTheCaller(file.get())) {
        return false;
    }
    char block[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), block, sizeof block, &got, nullptr)) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        // contents never grows past limit, so the difference cannot wrap. A file of exactly limit
        // bytes is accepted, because the next read returns 0 before this test.
        if (got > limit - contents.size()) {
            contents.clear();
            return false;
        }
        contents.append(block, got);
    }
}

bool IsOwnRegularFile(const TrustedFolder&, const std::string& path, const std::string& target) {
    const AutoFileHANDLE file = OpenNotFollowed(path, READ_CONTROL | FILE_READ_ATTRIBUTES);
    if (!IsRegularHandle(file.get())) {
        return false;
    }
    // The caller's own files are settled here, without a look at target.
    if (IsOwnedByTheCaller(file.get())) {
        return true;
    }
    // A file left by the account that owns target is accepted too. If target is missing, a link or
    // a folder, targetOwner stays null and the answer is false.
    const AutoFileHANDLE targetFile = OpenNotFollowed(target, READ_CONTROL | FILE_READ_ATTRIBUTES);
    const std::unique_ptr<unsigned char[]> owner = OwnerOf(file.get());
    const std::unique_ptr<unsigned char[]> targetOwner =
        IsRegularHandle(targetFile.get()) ? OwnerOf(targetFile.get()) : nullptr;
    return owner && targetOwner && EqualSid(owner.get(), targetOwner.get());
}

// A link whose owner is the caller, SYSTEM or Administrators is followed to
// the file it finally names.
bool ResolveWriteTarget(const std::string& path, TrustedFolder& folder, std::string& target) {
    if (!folder.OpenFolderOf(path)) {
        return false;
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // A path that does not exist yet is its own target, so a new file can be created there.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        target = path;
        return true;
    }
    const AutoFileHANDLE link = OpenNotFollowed(path, READ_CONTROL | FILE_READ_ATTRIBUTES);
    if (link.get() == INVALID_HANDLE_VALUE || !IsOwnedByTheCaller(link.get())) {
        return false;
    }
    // This open follows the link, through further links if need be, to the existing file at the
    // end. A dangling link or one to a folder fails to open and is refused.
    const AutoFileHANDLE file(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    char final[MAX_PATH];
    const DWORD length =
        file.get() == INVALID_HANDLE_VALUE
            ? 0
            : GetFinalPathNameByHandleA(file.get(), final, MAX_PATH, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= MAX_PATH) {
        return false;
    }
    std::string resolved(final, length);
    // The system returns the path with a "\\?\" prefix, which is taken off: "\\?\C:\k.pem" becomes
    // "C:\k.pem". For "\\?\UNC\srv\k" the text from index 7 is "\srv\k", and one more backslash
    // gives "\\srv\k". The longer prefix must be tested first, since it also starts with the
    // shorter.
    if (resolved.compare(0, 8, "\\\\?\\UNC\\") == 0) {
        resolved = "\\" + resolved.substr(7);
    } else if (resolved.compare(0, 4, "\\\\?\\") == 0) {
        resolved = resolved.substr(4);
    }
    target = resolved;
    // The file may lie in a different folder from the link, so folder is opened anew and its path
    // gets the same reparse point check.
    return folder.OpenFolderOf(target);
}

// Renames are written through; a folder has nothing more to flush here.
bool SyncFolder(const TrustedFolder& folder) {
    return folder.IsOpen();
}

bool PathExists(const TrustedFolder&, const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsExistingFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsSameFile(const std::string& first, const std::string& second) {
    // Access 0 is enough to read the file's identity and works even where reading the content is
    // denied.
    AutoFileHANDLE a(CreateFileA(first.c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    AutoFileHANDLE b(CreateFileA(second.c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION ia{};
    BY_HANDLE_FILE_INFORMATION ib{};
    if (a.get() != INVALID_HANDLE_VALUE && b.get() != INVALID_HANDLE_VALUE &&
        GetFileInformationByHandle(a.get(), &ia) && GetFileInformationByHandle(b.get(), &ib)) {
        // The volume serial number and both halves of the file index identify the file. The
        // handles stay open during the comparison, since an index is reliable only while its file
        // is open.
        return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
               ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
    }
    // Reached when a path cannot be opened, such as a file not yet created. The full paths are
    // then compared without regard to case, so "C:\Keys\a.pem" equals "c:\keys\A.PEM".
    char fullFirst[MAX_PATH];
    char fullSecond[MAX_PATH];
    const DWORD lengthFirst = GetFullPathNameA(first.c_str(), MAX_PATH, fullFirst, nullptr);
    const DWORD lengthSecond = GetFullPathNameA(second.c_str(), MAX_PATH, fullSecond, nullptr);
    return lengthFirst != 0 && lengthFirst < MAX_PATH && lengthSecond != 0 &&
           lengthSecond < MAX_PATH && lstrcmpiA(fullFirst, fullSecond) == 0;
}

bool IsSameFileIn(const TrustedFolder&, const std::string& first, const std::string& second) {
    return IsSameFile(first, second);
}

void RemoveTemporaryFilesOf(const std::string& target) noexcept {
    TrustedFolder folder;
    try {
        // Building the folder's path allocates memory, so the call sits inside the try block; an
        // exception leaving a noexcept function would end the program.
        if (folder.OpenFolderOf(target)) {
            RemoveTemporaryFilesOf(folder, target);
        }
    } catch (...) {
        // Only memory can fail here; the files stay for the next call.
    }
}

void RemoveTemporaryFilesOf(const TrustedFolder& folder, const std::string& target) noexcept {
    try {
        if (!folder.IsOpen()) {
            return;
        }
        const std::string prefix = TemporaryPrefixOf(target);
        const std::string where = FolderOf(target);
        WIN32_FIND_DATAA found{};
        // The wildcard can also match a file's short 8.3 name, so the pattern only narrows the
        // list and IsTemporaryNameOf decides.
        HANDLE search = FindFirstFileA((prefix + "*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            return;
        }
        do {
            // The search returns bare names. They get the same folder text as target, or none if
            // target has none, so that both are written alike when compared.
            const std::string path =
                where == "." ? std::string(found.cFileName) : where + found.cFileName;
            // Anything else of that name is someone else's, and stays.
            if (IsTemporaryNameOf(target, path) && IsOwnRegularFile(folder, path, target)) {
                DeleteFileA(path.c_str());
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    } catch (...) {
        // Only memory can fail here; the files stay for the next call.
    }
}

bool RemoveFile(const TrustedFolder&, const std::string& path) noexcept {
    // A file that is already gone counts as removed, as on POSIX.
    return DeleteFileA(path.c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}
