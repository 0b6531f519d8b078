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
        if (word == "--trace") {
            EnableTrace();
        } else if (word == "--null") {
            if (i + 1 >= words.size())
                return UsageError("--null needs an argument number");
            const std::string& number = words[++i];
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
        if (!ReadArgumentText(words[a], arg.text, error))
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

// manifest FILE
int RunManifest(const std::vector<std::string>& words) {
    if (words.size() != 1)
        return UsageError("usage: travinutil manifest FILE");
    CallArgument path;
    path.text = words[0];
    return CallAndPrint("TravinUtility.IPA", "GetManifestInfo", {path});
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
        module = ExecutableFolder() + "/TravinUtility.so";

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

TRAVINUTIL_COMMAND(callCommand, "call",
                   "  travinutil call [--trace] [--null N]... PROGID|{CLSID} METHOD [ARG...]\n"
                   "      ARG: TEXT, @FILE (its contents), @- (standard input), @@TEXT (@TEXT);\n"
                   "      a file or standard input holds at most 1 GiB (1073741824 bytes)\n",
                   &RunCall);
TRAVINUTIL_COMMAND(registerCommand, "register", "  travinutil register [--user] [MODULE]\n",
                   &RunRegister);
TRAVINUTIL_COMMAND(unregisterCommand, "unregister", "  travinutil unregister [--user] [MODULE]\n",
                   &RunUnregister);
TRAVINUTIL_COMMAND(manifestCommand, "manifest", "  travinutil manifest FILE\n", &RunManifest);

int Usage(std::ostream& out, int status) {
    out << "usage:\n";
    for (const ToolCommand& command : ToolCommands())
        out << command.synopsis;
    out << "exit status: 0 success, 2 usage, 3 activation failed, 4 call failed\n";
    return status;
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
    if (words[0] == "help" || words[0] == "--help" || words[0] == "-h")
        return Usage(std::cout, kExitOk);
    const std::string name = words[0];
    words.erase(words.begin());
    for (const ToolCommand& command : ToolCommands()) {
        if (name == command.name)
            return command.run(words);
    }
    std::cerr << "travinutil: unknown command " << name << "\n";
    return Usage(std::cerr, kExitUsage);
}
