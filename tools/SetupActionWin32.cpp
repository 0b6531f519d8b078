// The packages' custom actions. RunSetupAction, deferred: runs the
// installed travinutil.exe (setup, with the package's public properties) and
// writes every line it prints into the installation's log. Its exit status decides: anything but
// 0 fails the installation (1603), with the reason in the log.
//
// CustomActionData: the program and its arguments, each separated by "|"
// (which no path or account name holds), set by an immediate action that
// formats the properties. RememberFolders, immediate: the folders of the
// installed product for the folder properties not given.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <string>
#include <vector>

namespace {

// Where the packages keep the folders they were given (the x64 package in
// the 64-bit view).
const wchar_t kFoldersKey[] = L"SOFTWARE\\Vantrel\\TravinUtility";

// An installation handle closed when it goes.
class Handle {
public:
    explicit Handle(MSIHANDLE handle) : m_handle(handle) {}
    ~Handle() {
        if (m_handle != 0)
            MsiCloseHandle(m_handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    MSIHANDLE get() const { return m_handle; }

private:
    MSIHANDLE m_handle;
};

// One line into the log (an error also reaches a user interface).
void Say(MSIHANDLE install, INSTALLMESSAGE kind, const std::wstring& line) {
    Handle record(MsiCreateRecord(1));
    if (record.get() == 0)
        return;
    // The line is a field, so that brackets in it are not formatted.
    MsiRecordSetStringW(record.get(), 0, L"TravinUtility: [1]");
    MsiRecordSetStringW(record.get(), 1, line.c_str());
    MsiProcessMessage(install, kind, record.get());
}

std::wstring CustomActionData(MSIHANDLE install) {
    DWORD size = 0;
    wchar_t none[1] = {0};
    if (MsiGetPropertyW(install, L"CustomActionData", none, &size) != ERROR_MORE_DATA)
        return std::wstring();
    std::vector<wchar_t> data(size + 1, 0);
    size = static_cast<DWORD>(data.size());
    if (MsiGetPropertyW(install, L"CustomActionData", data.data(), &size) != ERROR_SUCCESS)
        return std::wstring();
    return std::wstring(data.data(), size);
}

std::vector<std::wstring> Split(const std::wstring& text) {
    std::vector<std::wstring> words;
    size_t from = 0;
    for (;;) {
        const size_t bar = text.find(L'|', from);
        words.push_back(text.substr(from, bar == std::wstring::npos ? bar : bar - from));
        if (bar == std::wstring::npos)
            return words;
        from = bar + 1;
    }
}

// One argument as the C runtime splits a command line: quoted, with the
// backslashes before a quote doubled.
std::wstring Quoted(const std::wstring& word) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// The program's output, a line at a time into the log.
void LogOutput(MSIHANDLE install, HANDLE output, std::wstring& last) {
    std::string pending;
    char buffer[4096];
    DWORD got = 0;
    const auto flush = [&](bool all) {
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos || (all && !pending.empty())) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end == std::string::npos ? pending.size() : end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const int n = MultiByteToWideChar(CP_UTF8, 0, line.data(),
                                              static_cast<int>(line.size()), nullptr, 0);
            std::wstring wide(static_cast<size_t>(n), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), &wide[0],
                                n);
            Say(install, INSTALLMESSAGE_INFO, wide);
            if (!wide.empty())
                last = wide;
        }
    };
    while (ReadFile(output, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        pending.append(buffer, got);
        flush(false);
    }
    flush(true);
}

// Runs words[0] with the other words; its exit status, or -1 with the
// system's error code in last when it could not be started.
long Run(MSIHANDLE install, const std::vector<std::wstring>& words, std::wstring& last) {
    std::wstring command;
    for (const std::wstring& word : words)
        command += (command.empty() ? L"" : L" ") + Quoted(word);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        last = L"error " + std::to_wstring(GetLastError());
        return -1;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(words[0].c_str(), &command[0], nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    const DWORD error = GetLastError();
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        last = L"error " + std::to_wstring(error);
        return -1;
    }
    LogOutput(install, readEnd, last);
    CloseHandle(readEnd);
    DWORD code = 1;
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<long>(code);
}

} // namespace

extern "C" __declspec(dllexport) UINT __stdcall RunSetupAction(MSIHANDLE install) {
    const std::vector<std::wstring> words = Split(CustomActionData(install));
    if (words.empty() || words[0].empty()) {
        Say(install, INSTALLMESSAGE_ERROR, L"the setup action was given no program");
        return ERROR_INSTALL_FAILURE;
    }
    const std::wstring what = words.size() > 1 ? words[0] + L" " + words[1] : words[0];
    Say(install, INSTALLMESSAGE_INFO, L"running " + what);
    std::wstring last;
    const long status = Run(install, words, last);
    if (status == 0)
        return ERROR_SUCCESS;
    if (status < 0)
        Say(install, INSTALLMESSAGE_ERROR, L"cannot run " + words[0] + L" (" + last + L")");
    else
        Say(install, INSTALLMESSAGE_ERROR,
            what + L" failed with exit status " + std::to_wstring(status) + L": " + last);
    return ERROR_INSTALL_FAILURE;
}

// The folder properties that the command line leaves unset take the folders
// that the installed product was given (an upgrade or a repair would put the
// files in the default folders otherwise). Immediate, before AppSearch, so
// that the search for the client's own library looks in the same folder.
extern "C" __declspec(dllexport) UINT __stdcall RememberFolders(MSIHANDLE install) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFoldersKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      &key) != ERROR_SUCCESS)
        return ERROR_SUCCESS;
    for (const wchar_t* name : {L"INSTALLDIR64", L"INSTALLDIR32", L"CLIENTDIR64", L"CLIENTDIR32"}) {
        wchar_t given[2] = {0};
        DWORD size = 2;
        const UINT read = MsiGetPropertyW(install, name, given, &size);
        if (read == ERROR_MORE_DATA || (read == ERROR_SUCCESS && size != 0))
            continue;
        std::vector<wchar_t> folder(32768, 0);
        DWORD bytes = static_cast<DWORD>((folder.size() - 1) * sizeof(wchar_t));
        DWORD type = 0;
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(folder.data()),
                             &bytes) != ERROR_SUCCESS ||
            type != REG_SZ || folder[0] == 0)
            continue;
        MsiSetPropertyW(install, name, folder.data());
        Say(install, INSTALLMESSAGE_INFO,
            std::wstring(name) + L" = " + folder.data() + L" (the installed product's folder)");
    }
    RegCloseKey(key);
    return ERROR_SUCCESS;
}
