// What travinutil does differently on Linux and on Windows: the debug-output
// lines of the process, the terminal and file identities
// (ToolPlatformPosix.cpp, ToolPlatformWin32.cpp, which also hold
// RegistryStoreInUse of ToolCommands.h). Argument files and the module's path
// have pairs of their own (ArgumentText*, ModulePath*).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace travinutil {

typedef void (*DebugLineSink)(const char* line, void* context);

// Hands each debug-output line of this process to sink (null: none) and
// gives back the sink installed before, with its context in previousContext.
DebugLineSink SetDebugLineSink(DebugLineSink sink, void* context, void** previousContext);

// The line explaining the last refusal of a registry store on this thread
// since the last call (a store file that cannot be trusted); empty when there
// was none, and on Windows.
std::string RegistryStoreProblem();

// Why the file at path gives nothing to read: "No such file or directory",
// "it is a folder", ...; empty when it is a regular file that can be read.
std::string FileProblem(const std::string& path);

// Standard input copied into a new temporary file (this user's only), for a
// command that reads a file by its path; the file is removed with the object.
class StandardInputFile {
public:
    StandardInputFile() = default;
    ~StandardInputFile();
    StandardInputFile(const StandardInputFile&) = delete;
    StandardInputFile& operator=(const StandardInputFile&) = delete;

    // At most most bytes; false with a message.
    bool Copy(std::size_t most, std::string& error);
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Identifies the file now at path; 0 when there is none.
unsigned long long FileIdentity(const std::string& path);

// Whether standard input is a terminal (a console on Windows).
bool StandardInputIsTerminal();

enum class LineRead { ok, tooLong, cannotOpen, failed };

// The first line of the file at path, or of standard input when path is
// empty, without its line end ("\n" or "\r\n"): at most most bytes, read a
// piece at a time up to its line feed, so that an endless input is never held.
LineRead ReadFirstLine(const std::string& path, std::size_t most, std::string& line);

// ReadFirstLine's splitting over a platform's read (ToolPlatform.cpp):
// readSome(buffer, room) gives the bytes read, 0 at the end, or -1 when the
// read failed.
LineRead ReadFirstLineWith(std::size_t most, std::string& line,
                           const std::function<long long(char*, std::size_t)>& readSome);

// Prompts on standard error and reads the first line from the terminal on
// standard input, as ReadFirstLine does, without echo; the terminal's
// settings come back afterwards.
LineRead ReadPasswordFromTerminal(std::size_t most, std::string& password);

} // namespace travinutil
