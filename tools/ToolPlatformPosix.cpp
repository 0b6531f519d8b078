// The Linux side of travinutil's platform pieces: debug output through the
// platform layer's sink, the registry store files, the terminal through
// termios, file identities from stat.
#include "ToolPlatform.h"
#include "ToolCommands.h"

#include <travin_platform_ext.h>

#include <FileDescriptor.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace travinutil {

DebugLineSink SetDebugLineSink(DebugLineSink sink, void* context, void** previousContext) {
    return TravinSetDebugOutputSink(sink, context, previousContext);
}

// The platform layer's choice of store files, named for people.
std::string RegistryStoreInUse() {
    const char* machine = "";
    const char* user = "";
    TravinRegistryStorePaths(&machine, &user);
    if (std::strcmp(machine, user) == 0)
        return machine;
    return std::string(machine) + " (machine-wide) and " + user + " (this user's)";
}

std::string RegistryStoreWritten(HKEY root) {
    const char* machine = "";
    const char* user = "";
    TravinRegistryStorePaths(&machine, &user);
    if (root == HKEY_CURRENT_USER)
        return user;
    // HKEY_CLASSES_ROOT changes land on the side where the key is.
    if (root == HKEY_CLASSES_ROOT)
        return RegistryStoreInUse();
    return machine;
}

std::string MachineWideWriteHint() {
    if (::geteuid() == 0)
        return std::string();
    const char* machine = "";
    const char* user = "";
    TravinRegistryStorePaths(&machine, &user);
    return std::string("only root may write the machine-wide store ") + machine +
           ": run it with sudo";
}

std::string RegistryStoreProblem() {
    return TravinRegistryStoreProblem();
}

std::string FileProblem(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::strerror(errno);
    if (S_ISDIR(info.st_mode))
        return "it is a folder";
    if (!S_ISREG(info.st_mode))
        return "it is not a regular file";
    AutoFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file)
        return std::strerror(errno);
    return std::string();
}

StandardInputFile::~StandardInputFile() {
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

bool StandardInputFile::Copy(std::size_t most, std::string& error) {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    name += "/travinutil-stdin-XXXXXX";
    AutoFileDescriptor file(::mkstemp(&name[0])); // mode 0600
    if (!file) {
        error = "cannot make a temporary file for standard input (" + name +
                "): " + std::strerror(errno);
        return false;
    }
    m_path = name;
    char piece[65536];
    std::size_t total = 0;
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, piece, sizeof piece);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        if (got == 0)
            return true;
        total += static_cast<std::size_t>(got);
        if (total > most) {
            error =
                "cannot read standard input: it holds more than " + std::to_string(most) + " bytes";
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(file.get(), piece + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0) {
                error = "cannot write " + m_path + ": " + std::strerror(errno);
                return false;
            }
            done += put;
        }
    }
}

// The file's inode and device.
unsigned long long FileIdentity(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return 0;
    return static_cast<unsigned long long>(info.st_ino) ^
           (static_cast<unsigned long long>(info.st_dev) << 40);
}

bool StandardInputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

namespace {

LineRead ReadFirstLineOf(int fd, std::size_t most, std::string& line) {
    return ReadFirstLineWith(most, line, [fd](char* buffer, std::size_t room) -> long long {
        for (;;) {
            const ssize_t got = ::read(fd, buffer, room);
            if (got >= 0 || errno != EINTR)
                return got < 0 ? -1 : got;
        }
    });
}

} // namespace

LineRead ReadFirstLine(const std::string& path, std::size_t most, std::string& line) {
    if (path.empty())
        return ReadFirstLineOf(STDIN_FILENO, most, line);
    AutoFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file)
        return LineRead::cannotOpen;
    return ReadFirstLineOf(file.get(), most, line);
}

LineRead ReadPasswordFromTerminal(std::size_t most, std::string& password) {
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0)
        return LineRead::failed;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // Echo goes off (and earlier type-ahead is dropped) before the prompt
    // shows, so that nothing typed after the prompt is lost or echoed.
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0)
        return LineRead::failed;
    std::cerr << "Password: " << std::flush;
    const LineRead read = ReadFirstLineOf(STDIN_FILENO, most, password);
    const bool restored = ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved) == 0;
    return restored ? read : LineRead::failed;
}

} // namespace travinutil
