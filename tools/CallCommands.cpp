// The commands of a script host: call, register and unregister; and manifest,
// which gives what the COM route gives without going through it.
#include "CommandOptions.h"
#include "LateBoundCall.h"
#include "ModulePath.h"
#include "ToolCommands.h"
#include "ToolOutput.h"
#include "ToolPlatform.h"

#include <ManifestReport.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <utility>
#include <vector>

namespace travinutil {

namespace {

// The signature that DllRegisterServer and DllUnregisterServer share; InstallEntry below is
// DllInstall's, whose BOOL chooses between installing and removing.
typedef HRESULT(STDAPICALLTYPE* ServerEntry)();
typedef HRESULT(STDAPICALLTYPE* InstallEntry)(BOOL, LPCWSTR);

// register/unregister [--user] [MODULE]: what regsvr32 does.
int RunServer(const std::vector<std::string>& words, bool install) {
    CommandWords line;
    if (!line.Read(words, {{"--user", nullptr}}, 0, 1,
                   std::string("travinutil ") + (install ? "register" : "unregister") +
                       " [--user] [MODULE]",
                   true))
        return kExitUsage;
    const bool user = line.Has("--user");
    const std::string module =
        line.operands().empty() ? DefaultModulePath() : line.operands().front();

    HMODULE library = LoadLibraryA(module.c_str());
    if (library == nullptr) {
        const DWORD error = GetLastError();
        return Failure(kExitActivation,
                       "cannot load " + module + ": " + ModuleLoadProblem(module, error),
                       HRESULT_FROM_WIN32(error));
    }
    const char* entryName =
        user ? "DllInstall" : (install ? "DllRegisterServer" : "DllUnregisterServer");
    FARPROC entry = GetProcAddress(library, entryName);
    if (entry == nullptr) {
        HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        FreeLibrary(library);
        return Failure(kExitActivation, std::string("no ") + entryName + " in " + module, hr);
    }
    RegistryStoreProblem(); // forget what earlier calls met
    HRESULT hr;
    if (user)
        hr = reinterpret_cast<InstallEntry>(reinterpret_cast<void (*)()>(entry))(
            install ? TRUE : FALSE, OLESTR("user"));
    else
        hr = reinterpret_cast<ServerEntry>(reinterpret_cast<void (*)()>(entry))();
    FreeLibrary(library);
    if (FAILED(hr)) {
        const std::string problem = RegistryStoreProblem(); // names the store at fault
        if (!problem.empty())
            std::cerr << problem << "\n";
        Failure(kExitDispatch, std::string(entryName) + " in " + module + " failed", hr);
        const std::string hint = user ? std::string() : MachineWideWriteHint();
        if (hr == E_ACCESSDENIED && !hint.empty())
            std::cerr << "travinutil: " << hint << ", or give --user to "
                      << (install ? "register" : "unregister") << " for this user only\n";
        return kExitDispatch;
    }
    std::cout << entryName << (user ? (install ? "(TRUE, user)" : "(FALSE, user)") : "") << " in "
              << module << " succeeded.\n";
    const std::string store = RegistryStoreWritten(user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE);
    if (!store.empty())
        std::cout << "registry store written: " << store << "\n";
    return kExitOk;
}

} // namespace

// call [--trace] [--null N]... PROGID|{CLSID} METHOD [ARG...]
int RunCall(const std::vector<std::string>& words) {
    CommandWords line;
    // Options end at PROGID, because optionsAnywhere is left false: --null has to come before it,
    // and a later word such as --x reaches the method as an argument.
    if (!line.Read(words, {{"--null", "an argument number"}}, 2, SIZE_MAX,
                   "travinutil call [--trace] [--null N] PROGID METHOD [ARG...]"))
        return kExitUsage;
    std::vector<unsigned long> nulls;
    for (const std::string& number : line.Values("--null")) {
        char* end = nullptr;
        unsigned long n = std::strtoul(number.c_str(), &end, 10);
        // Text after the digits, as in 3x, stops strtoul early and is caught by *end. A number too
        // big for unsigned long comes back as ULONG_MAX and falls to the upper bound of 64.
        if (number.empty() || *end != '\0' || n == 0 || n > 64)
            return UsageError("--null needs an argument number from 1, not " + number);
        nulls.push_back(n);
    }
    const std::vector<std::string>& operands = line.operands();
    const std::string& progId = operands[0];
    const std::string& method = operands[1];

    std::vector<CallArgument> args;
    // The first two operands are the object and the method; from the third on they are arguments
    // in any of the @ forms.
    for (size_t a = 2; a < operands.size(); ++a) {
        CallArgument arg;
        std::string error;
        if (!ReadCallArgument(operands[a], arg, error))
            return UsageError(error);
        args.push_back(std::move(arg));
    }
    // Null arguments take their places in ascending order.
    std::sort(nulls.begin(), nulls.end());
    // The numbers are positions in the final list. With arguments a b and --null 1 --null 3, the
    // first insertion gives null a b and the second null a null b. Taken as 3 then 1, the later
    // insertion would push the null from place 3 to place 4.
    for (unsigned long n : nulls) {
        // One past the end is allowed and appends, so --null 1 works for a call without other
        // arguments. The size is read afresh each time and counts the nulls already inserted.
        if (n > args.size() + 1)
            return UsageError("--null " + std::to_string(n) + " is past the last argument");
        CallArgument arg;
        arg.isNull = true;
        args.insert(args.begin() + static_cast<long>(n - 1), arg);
    }
    return CallAndPrint(progId, method, std::move(args));
}

namespace {

// The path as the COM route hands it to the library: the argument's UTF-8
// through UTF-16 into the ANSI code page, as a script host's BSTR is.
std::string AnsiPath(const std::string& utf8) {
    const std::vector<OLECHAR> wide = WideFromUtf8(utf8);
    if (wide.size() <= 1)
        return std::string();
    const int units = static_cast<int>(wide.size() - 1);
    const int size =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    std::string path(static_cast<size_t>(std::max(size, 0)), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_ACP, 0, wide.data(), units, &path[0], size, nullptr, nullptr);
    return path;
}

} // namespace

// manifest FILE: the report through the manifest library, written as UTF-8
// while it is made, with the bytes that the COM route gives; exit status 1
// when there is none.
int RunManifest(const std::vector<std::string>& words) {
    CommandWords line;
    if (!line.Read(words, {}, 1, 1, "travinutil manifest FILE"))
        return kExitUsage;
    std::string file = line.operands().front();
    // The library reads a file by its path: standard input goes through one.
    const bool fromInput = file == "-";
    StandardInputFile input;
    if (fromInput) {
        std::string error;
        if (!input.Copy(kMaxArgumentFileBytes, error))
            return UsageError("manifest: " + error);
        file = input.path();
    }
    bool reported = false;
    try {
        StreamManifestReport(AnsiPath(file), [](const char* bytes, size_t size) {
            WriteConvertedUtf8(std::cout, bytes, size);
        });
        reported = true;
    } catch (...) {
        // Every failure of the read is the empty result of the COM route.
    }
    if (!reported) {
        const std::string problem = FileProblem(file);
        std::cerr << "travinutil: manifest: no report for "
                  << (fromInput ? std::string("standard input") : file) << ": "
                  << (problem.empty() ? "it is not a property list (XML or binary) whose top "
                                        "level is a dictionary"
                                      : problem)
                  << "\n";
        return kExitFailed;
    }
    std::cout << '\n';
    return kExitOk;
}

int RunRegister(const std::vector<std::string>& words) {
    return RunServer(words, true);
}

int RunUnregister(const std::vector<std::string>& words) {
    return RunServer(words, false);
}

} // namespace travinutil
