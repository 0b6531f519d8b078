// The Windows side of travinutil's platform pieces: the debug-output lines
// caught as the exception that OutputDebugString raises, the console without
// echo, file identities from the file index.
#include "ToolPlatform.h"
#include "ToolCommands.h"

#include <Win32Handles.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#ifndef DBG_PRINTEXCEPTION_C
#define DBG_PRINTEXCEPTION_C 0x40010006L
#endif

namespace travinutil {

namespace {

// Guards the three variables below. The handler runs on whichever thread raised the exception, so
// the sink and its context must be read as one pair.
std::mutex g_sinkMutex;
DebugLineSink g_sink = nullptr;
void* g_sinkContext = nullptr;
PVOID g_handler = nullptr;

// OutputDebugStringA raises DBG_PRINTEXCEPTION_C with the text's length and
// address; the search goes on, so a debugger still sees the line.
LONG CALLBACK DebugStringHandler(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->ExceptionCode != static_cast<DWORD>(DBG_PRINTEXCEPTION_C) ||
        record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    const size_t length = static_cast<size_t>(record->ExceptionInformation[0]);
    if (text == nullptr)
        return EXCEPTION_CONTINUE_SEARCH;
    // The lock is held through the sink call, so once SetDebugLineSink returns, the earlier sink
    // is no longer running and its context may be released.
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink != nullptr) {
        // The length counts the final NUL.
        std::string line(text, length > 0 ? length - 1 : 0);
        g_sink(line.c_str(), g_sinkContext);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

DebugLineSink SetDebugLineSink(DebugLineSink sink, void* context, void** previousContext) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    // The handler is added once, at the front of the vectored handlers, and stays. A null sink
    // only stops delivery; a failed registration leaves g_handler null, so the next call tries
    // again.
    if (g_handler == nullptr)
        g_handler = AddVectoredExceptionHandler(1, &DebugStringHandler);
    const DebugLineSink previous = g_sink;
    if (previousContext != nullptr)
        *previousContext = g_sinkContext;
    g_sink = sink;
    g_sinkContext = context;
    return previous;
}

std::string RegistryStoreInUse() {
    // The pointer size of this process decides the text, as it decides which registry view its COM
    // calls get by default.
    return sizeof(void*) == 8 ? "HKEY_CLASSES_ROOT (64-bit view)"
                              : "HKEY_CLASSES_ROOT (32-bit view)";
}

std::string RegistryStoreWritten(HKEY) {
    return std::string();
}

std::string MachineWideWriteHint() {
    return "only an administrator may write machine-wide: run it from an administrator's "
           "command prompt";
}

std::string RegistryStoreProblem() {
    return std::string();
}

std::string FileProblem(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? std::string("No such file or directory")
                   : "cannot open it (Win32 error " + std::to_string(error) + ")";
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return "it is a folder";
    AutoFileHANDLE file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE)
        return "cannot open it (Win32 error " + std::to_string(GetLastError()) + ")";
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        return "it is not a regular file";
    return std::string();
}

StandardInputFile::~StandardInputFile() {
    if (!m_path.empty())
        DeleteFileA(m_path.c_str());
}

bool StandardInputFile::Copy(std::size_t most, std::string& error) {
    char folder[MAX_PATH + 1] = {0};
    char name[MAX_PATH + 1] = {0};
    const DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "tus", 0, name) == 0) {
        error = "cannot make a temporary file for standard input (Win32 error " +
                std::to_string(GetLastError()) + ")";
        return false;
    }
    m_path = name;
    AutoFileHANDLE file(CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        error = "cannot write " + m_path + " (Win32 error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char piece[65536];
    std::size_t total = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(input, piece, sizeof piece, &got, nullptr)) {
            // A pipe whose writer is gone has ended.
            if (GetLastError() != ERROR_BROKEN_PIPE) {
                error = "cannot read standard input (Win32 error " +
                        std::to_string(GetLastError()) + ")";
                return false;
            }
            got = 0;
        }
        if (got == 0)
            return true;
        total += got;
        if (total > most) {
            error =
                "cannot read standard input: it holds more than " + std::to_string(most) + " bytes";
            return false;
        }
        DWORD put = 0;
        if (!WriteFile(file.get(), piece, got, &put, nullptr) || put != got) {
            error =
                "cannot write " + m_path + " (Win32 error " + std::to_string(GetLastError()) + ")";
            return false;
        }
    }
}

unsigned long long FileIdentity(const std::string& path) {
    if (path.empty())
        return 0;
    // Access 0 is enough to query the file and gets along with other openers;
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too.
    AutoFileHANDLE file(CreateFileA(path.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (file.get() == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file.get(), &info))
        return 0;
    // Index halves 1 and 2 give 0x100000002; a volume serial of 1 then sets bit 40, giving
    // 0x10100000002. The result 0 is kept for a path without an identity.
    const unsigned long long index =
        (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return index ^ (static_cast<unsigned long long>(info.dwVolumeSerialNumber) << 40);
}

bool StandardInputIsTerminal() {
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, so redirected input from a file or pipe
    // gives false.
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
}

namespace {

LineRead ReadFirstLineOf(HANDLE input, std::size_t most, std::string& line) {
    return ReadFirstLineWith(most, line, [input](char* buffer, std::size_t room) -> long long {
        DWORD got = 0;
        if (!ReadFile(input, buffer, static_cast<DWORD>(room), &got, nullptr))
            // A pipe whose writer is gone has ended.
            return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
        return got;
    });
}

} // namespace

LineRead ReadFirstLine(const std::string& path, std::size_t most, std::string& line) {
    // The standard input handle is not owned here, so it goes in without the AutoFileHANDLE that
    // closes an opened file.
    if (path.empty())
        return ReadFirstLineOf(GetStdHandle(STD_INPUT_HANDLE), most, line);
    AutoFileHANDLE file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE)
        return LineRead::cannotOpen;
    return ReadFirstLineOf(file.get(), most, line);
}

LineRead ReadPasswordFromTerminal(std::size_t most, std::string& password) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    if (!GetConsoleMode(input, &saved))
        return LineRead::failed;
    // Echo goes off before the prompt shows.
    if (!SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)))
        return LineRead::failed;
    std::cerr << "Password: " << std::flush;
    const LineRead read = ReadFirstLineOf(input, most, password);
    // The user's Enter was not echoed, so the line break is written here.
    std::cerr << "\n";
    // Runs whatever the read gave, so a failed or overlong read also gets its echo back.
    const bool restored = SetConsoleMode(input, saved) != FALSE;
    return restored ? read : LineRead::failed;
}

} // namespace travinutil
