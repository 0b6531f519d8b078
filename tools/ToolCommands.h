// travinutil's command table (every name, synopsis and help text is in
// ToolCommands.cpp), its exit statuses and the texts that commands end with.
#pragma once

#include <windows.h>

#include <iosfwd>
#include <string>
#include <vector>

namespace travinutil {

enum ExitStatus {
    kExitOk = 0,         // success
    kExitFailed = 1,     // no result, a failed check, an output error; reg: any failure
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
// `help NAME`: the command's synopsis, help and the exit statuses on
// standard output.
int CommandHelp(const ToolCommand& command);
// The command or help topic (help, version) of that name, or null.
const ToolCommand* FindHelpTopic(const std::string& name);

// The exit statuses, as --help and help COMMAND end.
extern const char kExitStatusTable[];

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
// The store file that a change under root lands in, for the line after a
// change; empty on Windows, whose registry is no file.
std::string RegistryStoreWritten(HKEY root);
// After a machine-wide write was refused with access denied: who may write
// there and how to become them; empty when the caller is that already (root
// on Linux, whose refusal the store's own line explains).
std::string MachineWideWriteHint();

// Prints "travinutil: " and the text to standard error; returns kExitUsage.
int UsageError(const std::string& text);
// Prints "travinutil: <reason>: 0x<HRESULT> (<name>)" to standard error;
// returns status.
int Failure(int status, const std::string& reason, HRESULT hr);

} // namespace travinutil
