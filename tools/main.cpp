// travinutil: uses the component as a script host would.
#include "ToolSupport.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace travinutil {
namespace {

// call [--trace] [--null N]... PROGID|{CLSID} METHOD [ARG...]
int RunCall(const std::vector<std::string>& words) {
    std::vector<unsigned long> nulls;
    size_t i = 0;
    for (; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") {
            ++i;
            break;
        }
        std::string option;
        std::string inlineValue;
        const bool hasValue = SplitOptionValue(word, option, inlineValue);
        if (word == "--trace") {
            EnableTrace();
        } else if (word == "--null" || (hasValue && option == "--null")) {
            if (!hasValue && i + 1 >= words.size())
                return UsageError("--null needs an argument number");
            const std::string number = hasValue ? inlineValue : words[++i];
            char* end = nullptr;
            unsigned long n = std::strtoul(number.c_str(), &end, 10);
            if (number.empty() || *end != '\0' || n == 0 || n > 64)
                return UsageError("--null needs an argument number from 1, not " + number);
            nulls.push_back(n);
        } else if (word.size() > 1 && word.compare(0, 2, "--") == 0) {
            return UsageError("unknown option " + word);
        } else {
            break;
        }
    }
    if (words.size() - i < 2)
        return UsageError("usage: travinutil call [--trace] [--null N] PROGID METHOD [ARG...]");
    const std::string& progId = words[i];
    const std::string& method = words[i + 1];

    std::vector<CallArgument> args;
    for (size_t a = i + 2; a < words.size(); ++a) {
        CallArgument arg;
        std::string error;
        if (!ReadCallArgument(words[a], arg, error))
            return UsageError(error);
        args.push_back(std::move(arg));
    }
    // Null arguments take their places in ascending order.
    std::vector<unsigned long> sorted(nulls);
    std::sort(sorted.begin(), sorted.end());
    for (unsigned long n : sorted) {
        if (n > args.size() + 1)
            return UsageError("--null " + std::to_string(n) + " is past the last argument");
        CallArgument arg;
        arg.isNull = true;
        args.insert(args.begin() + static_cast<long>(n - 1), arg);
    }
    return CallAndPrint(progId, method, std::move(args));
}

// manifest FILE: the report, or exit status 1 when there is none.
int RunManifest(const std::vector<std::string>& words) {
    size_t next = 0;
    if (!words.empty() && words[0] == "--")
        next = 1;
    if (words.size() != next + 1 ||
        (next == 0 && words[0].size() > 1 && words[0].compare(0, 2, "--") == 0))
        return UsageError("usage: travinutil manifest FILE");
    CallArgument path;
    path.text = words[next];
    // The report is written as it is converted, without a copy of its own.
    bool empty = true;
    bool hasResult = false;
    const int status = CallMethodUsing(
        "TravinUtility.IPA", "GetManifestInfo", {path},
        [&empty](BSTR report) {
            const size_t length = SysStringLen(report);
            empty = length == 0;
            if (!empty) {
                WriteUtf8(std::cout, report, length);
                std::cout << '\n';
            }
        },
        hasResult);
    if (status != kExitOk)
        return status;
    if (empty) {
        std::cerr << "travinutil: manifest: no report for " << path.text
                  << ": the file is missing, unreadable or not a property list\n";
        return kExitFailed;
    }
    return kExitOk;
}

typedef HRESULT(STDAPICALLTYPE* ServerEntry)();
typedef HRESULT(STDAPICALLTYPE* InstallEntry)(BOOL, LPCWSTR);

// register/unregister [--user] [MODULE]: what regsvr32 does.
int RunServer(const std::vector<std::string>& words, bool install) {
    bool user = false;
    std::string module;
    for (const std::string& word : words) {
        if (word == "--user")
            user = true;
        else if (word.size() > 1 && word.compare(0, 2, "--") == 0)
            return UsageError("unknown option " + word);
        else if (module.empty())
            module = word;
        else
            return UsageError(std::string("usage: travinutil ") +
                              (install ? "register" : "unregister") + " [--user] [MODULE]");
    }
    if (module.empty())
        module = DefaultModulePath();

    HMODULE library = LoadLibraryA(module.c_str());
    if (library == nullptr)
        return Failure(kExitActivation, "cannot load " + module,
                       HRESULT_FROM_WIN32(GetLastError()));
    const char* entryName =
        user ? "DllInstall" : (install ? "DllRegisterServer" : "DllUnregisterServer");
    FARPROC entry = GetProcAddress(library, entryName);
    if (entry == nullptr) {
        HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        FreeLibrary(library);
        return Failure(kExitActivation, std::string("no ") + entryName + " in " + module, hr);
    }
    HRESULT hr;
    if (user)
        hr = reinterpret_cast<InstallEntry>(reinterpret_cast<void (*)()>(entry))(
            install ? TRUE : FALSE, OLESTR("user"));
    else
        hr = reinterpret_cast<ServerEntry>(reinterpret_cast<void (*)()>(entry))();
    FreeLibrary(library);
    if (FAILED(hr))
        return Failure(kExitDispatch, std::string(entryName) + " in " + module + " failed", hr);
    std::cout << entryName << (user ? (install ? "(TRUE, user)" : "(FALSE, user)") : "") << " in "
              << module << " succeeded.\n";
    return kExitOk;
}

int RunRegister(const std::vector<std::string>& words) {
    return RunServer(words, true);
}
int RunUnregister(const std::vector<std::string>& words) {
    return RunServer(words, false);
}

TRAVINUTIL_COMMAND_HELP(
    callCommand, "call",
    "  travinutil call [--trace] [--null N]... PROGID|{CLSID} METHOD [ARG...]\n"
    "      ARG: TEXT, @FILE (its contents), @- (standard input), @@TEXT (@TEXT);\n"
    "      a file or standard input holds at most 1 GiB (1073741824 bytes)\n",
    "Activates PROGID (or {CLSID}) through the registry as a script host's\n"
    "CreateObject does, looks METHOD up by name and calls it; prints the result\n"
    "and one line feed.\n"
    "  --trace     print each debug-output line on standard error as it is written\n"
    "  --null N    pass a null BSTR as argument N (from 1); also --null=N\n"
    "Exit status: 0 S_OK, 2 usage, 3 activation failed, 4 the call failed.\n",
    &RunCall);
TRAVINUTIL_COMMAND_HELP(
    registerCommand, "register", "  travinutil register [--user] [MODULE]\n",
    "What regsvr32 does: DllRegisterServer of MODULE (default: TravinUtility.so\n"
    "beside travinutil, or the installed one), machine-wide; with --user,\n"
    "DllInstall(TRUE, \"user\") for the current user only.\n",
    &RunRegister);
TRAVINUTIL_COMMAND_HELP(unregisterCommand, "unregister",
                        "  travinutil unregister [--user] [MODULE]\n",
                        "Removes what register wrote (DllUnregisterServer, or with --user\n"
                        "DllInstall(FALSE, \"user\")).\n",
                        &RunUnregister);
TRAVINUTIL_COMMAND_HELP(manifestCommand, "manifest", "  travinutil manifest FILE\n",
                        "Prints the JSON report of the property-list FILE (XML or binary)\n"
                        "through TravinUtility.IPA; exit status 1 when there is no report.\n",
                        &RunManifest);

int Usage(std::ostream& out, int status) {
    out << "usage:\n";
    for (const ToolCommand& command : ToolCommands())
        out << command.synopsis;
    out << "  travinutil help [COMMAND]           (or COMMAND --help)\n"
           "  travinutil --version\n"
           "exit status: 0 success, 1 failed, 2 usage, 3 activation failed, 4 call failed\n";
    return status;
}

const ToolCommand* FindCommand(const std::string& name) {
    for (const ToolCommand& command : ToolCommands()) {
        if (name == command.name)
            return &command;
    }
    return nullptr;
}

int CommandHelp(const ToolCommand& command) {
    std::cout << "usage:\n" << command.synopsis;
    if (command.help != nullptr)
        std::cout << "\n" << command.help;
    return kExitOk;
}

// Whether --help (or -h) comes among the leading options of a command.
bool AsksForHelp(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        if (word == "--help" || word == "-h")
            return true;
        if (word == "--" || word.empty() || word[0] != '-' || word == "-")
            return false;
    }
    return false;
}

} // namespace
} // namespace travinutil

int main(int argc, char** argv) {
    using namespace travinutil;
    std::vector<std::string> words(argv + 1, argv + argc);
    // --trace may also come before the command.
    while (!words.empty() && words[0] == "--trace") {
        EnableTrace();
        words.erase(words.begin());
    }
    if (words.empty())
        return Usage(std::cerr, kExitUsage);
    if (words[0] == "--version" || words[0] == "version") {
        std::cout << "travinutil " << TRAVINUTIL_VERSION << "\n";
        return kExitOk;
    }
    if (words[0] == "help" || words[0] == "--help" || words[0] == "-h") {
        if (words.size() == 1)
            return Usage(std::cout, kExitOk);
        const ToolCommand* command = FindCommand(words[1]);
        if (command == nullptr || words.size() > 2) {
            std::cerr << "travinutil: no command " << words[1] << "\n";
            return Usage(std::cerr, kExitUsage);
        }
        return CommandHelp(*command);
    }
    const std::string name = words[0];
    words.erase(words.begin());
    const ToolCommand* command = FindCommand(name);
    if (command == nullptr) {
        std::cerr << "travinutil: unknown command " << name << "\n";
        return Usage(std::cerr, kExitUsage);
    }
    if (AsksForHelp(words))
        return CommandHelp(*command);
    return command->run(words);
}
