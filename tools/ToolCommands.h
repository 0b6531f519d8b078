// travinutil's command table (every name, synopsis and help text is in
// ToolCommands.cpp), its exit statuses and the texts that commands end with.
#pragma once

#include <windows.h>

#include <iosfwd>
#include <string>
#include <vector>

namespace travinutil {

enum ExitStatus {
    kExitOk = 0,         // the call returned S_OK
    kExitFailed = 1,     // reg: the operation failed
    kExitUsage = 2,      // bad command line
    kExitActivation = 3, // the object or module could not be reached
    kExitDispatch = 4,   // the call itself failed
};

// One command: run gets the words after the command's name and returns the
// exit status.
struct ToolCommand {
    const char* name;
    const char* synopsis; // usage lines, each ending in a line feed
    int (*run)(const std::vector<std::string>& args);
    const char* help; // what `help NAME` adds to the synopsis, or null
};

// The commands in the order of the usage text.
const std::vector<ToolCommand>& ToolCommands();
const ToolCommand* FindCommand(const std::string& name);

// The usage text of every command on out; returns status.
int Usage(std::ostream& out, int status);
// `help NAME`: the command's synopsis and help on standard output.
int CommandHelp(const ToolCommand& command);

// The commands, each in the file of its topic.
int RunCall(const std::vector<std::string>& words);       // CallCommands.cpp
int RunRegister(const std::vector<std::string>& words);   // CallCommands.cpp
int RunUnregister(const std::vector<std::string>& words); // CallCommands.cpp
int RunManifest(const std::vector<std::string>& words);   // CallCommands.cpp
int RunReg(const std::vector<std::string>& words);        // RegCommand.cpp
int RunSha1(const std::vector<std::string>& words);       // CryptoCommands.cpp
int RunKeygen(const std::vector<std::string>& words);     // CryptoCommands.cpp
int RunEncrypt(const std::vector<std::string>& words);    // CryptoCommands.cpp
int RunDecrypt(const std::vector<std::string>& words);    // CryptoCommands.cpp
int RunP12Cn(const std::vector<std::string>& words);      // CryptoCommands.cpp
int RunDoctor(const std::vector<std::string>& words);     // DoctorPosix.cpp, DoctorWin32.cpp
int RunSetup(const std::vector<std::string>& words);      // SetupWin32.cpp

// What `reg /?` prints.
extern const char kRegHelp[];

// "0x80040154 (REGDB_E_CLASSNOTREG)": the code and, when known, its name.
std::string HResultText(HRESULT hr);

// The registry store files that the calls in this process use, for messages
// (ToolPlatformPosix.cpp, ToolPlatformWin32.cpp).
std::string RegistryStoreInUse();

// Prints "travinutil: " and the text to standard error; returns kExitUsage.
int UsageError(const std::string& text);
// Prints "travinutil: <reason>: 0x<HRESULT> (<name>)" to standard error;
// returns status.
int Failure(int status, const std::string& reason, HRESULT hr);

} // namespace travinutil
