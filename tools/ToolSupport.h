// What travinutil's commands share: the command table, exit statuses,
// argument texts and late-bound calls through the registry.
#pragma once

#include <windows.h>

#include <functional>
#include <iosfwd>
#include <memory>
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
    const char* help = nullptr; // what `help NAME` adds to the synopsis
};

// Adds a command to the table; commands of other files register with
// TRAVINUTIL_COMMAND at namespace scope.
class ToolCommandRegistration {
public:
    explicit ToolCommandRegistration(const ToolCommand& command);
};

#define TRAVINUTIL_COMMAND(variable, name, synopsis, function)                                     \
    static const ::travinutil::ToolCommandRegistration variable(                                   \
        ::travinutil::ToolCommand{name, synopsis, function})

// A command with a longer description for `help NAME` and `NAME --help`.
#define TRAVINUTIL_COMMAND_HELP(variable, name, synopsis, help, function)                          \
    static const ::travinutil::ToolCommandRegistration variable(                                   \
        ::travinutil::ToolCommand{name, synopsis, function, help})

const std::vector<ToolCommand>& ToolCommands();

// "0x80040154 (REGDB_E_CLASSNOTREG)": the code and, when known, its name.
std::string HResultText(HRESULT hr);

// The registry store files that the calls in this process use, for messages.
std::string RegistryStoreInUse();

// Splits "--name=value" into name and value; false for other words.
bool SplitOptionValue(const std::string& word, std::string& name, std::string& value);

// Prints "travinutil: " and the text to standard error; returns kExitUsage.
int UsageError(const std::string& text);
// Prints "travinutil: <reason>: 0x<HRESULT> (<name>)" to standard error;
// returns status.
int Failure(int status, const std::string& reason, HRESULT hr);

// The most bytes an argument read from a file or standard input may hold: a
// BSTR of its characters stays within the 2 GiB that a BSTR's length holds.
constexpr size_t kMaxArgumentFileBytes = size_t(1) << 30;

// An ARG of the command line: a text, @FILE its contents, @- standard
// input, @@x the text @x. False with a message when a file cannot be read,
// is a folder or holds more than kMaxArgumentFileBytes.
bool ReadArgumentText(const std::string& arg, std::string& text, std::string& error);

// Each debug-output line on standard error as it is written.
void EnableTrace();

// A file's bytes mapped into memory, unmapped with the last owner.
class MappedFile {
public:
    MappedFile(const void* data, size_t size) : m_data(data), m_size(size) {}
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const char* data() const { return static_cast<const char*>(m_data); }
    size_t size() const { return m_size; }

private:
    const void* m_data;
    size_t m_size;
};

struct CallArgument {
    bool isNull = false;              // a null BSTR
    std::string text;                 // UTF-8
    std::shared_ptr<MappedFile> file; // when set, the UTF-8 text in place of text
};

// ReadArgumentText for a call's argument: a large regular file is mapped, not
// read, and converted from the mapping straight into the BSTR.
bool ReadCallArgument(const std::string& arg, CallArgument& argument, std::string& error);

// Activates PROGID or {CLSID} through the registry, looks METHOD up with
// GetIDsOfNames and calls it with Invoke. On success result holds the
// returned string (UTF-8; empty for a method without a result) and hasResult
// whether there was one. Returns an exit status; failures are printed. The
// texts of args are released once they are BSTRs, before the call.
int CallMethod(const std::string& progId, const std::string& method, std::vector<CallArgument> args,
               std::string& result, bool& hasResult);

// CallMethod that hands a string result to use while it is alive instead of
// converting it; hasResult tells whether use was called.
typedef std::function<void(BSTR result)> ResultUser;
int CallMethodUsing(const std::string& progId, const std::string& method,
                    std::vector<CallArgument> args, const ResultUser& use, bool& hasResult);

// Writes length units of UTF-16 text to out as UTF-8, a piece at a time.
void WriteUtf8(std::ostream& out, const OLECHAR* text, size_t length);

// CallMethod, then the result and one line feed on standard output.
int CallAndPrint(const std::string& progId, const std::string& method,
                 std::vector<CallArgument> args);

// UTF-8 and UTF-16 for the command line and the results.
std::vector<OLECHAR> WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const OLECHAR* text, size_t length);

// The folder of the travinutil executable, without a final separator.
std::string ExecutableFolder();

// The module travinutil registers by default: beside the executable (a build
// tree), else in the installed tree's lib/travinutility.
std::string DefaultModulePath();

} // namespace travinutil
