// The argument forms and the size rule, shared by ArgumentTextPosix.cpp and
// ArgumentTextWin32.cpp, which read the files.
#include "ArgumentText.h"

#include <algorithm>

namespace travinutil {

// ReadAllWith uses this both for a size known to be too big before any read and for input that
// proves too long while it is read.
std::string TooLarge(const std::string& name) {
    return "cannot read " + name + ": an argument read from a file holds at most " +
           std::to_string(kMaxArgumentFileBytes) + " bytes";
}

// text doubles as the read buffer: its size is the room, and done counts the bytes filled. Short
// reads just go round again, and each failure after the first read leaves text empty.
bool ReadAllWith(const std::string& name, long long size, std::string& text, std::string& error,
                 const std::function<long long(char*, std::size_t, std::string&)>& readSome) {
    text.clear();
    if (size >= 0) {
        if (static_cast<unsigned long long>(size) > kMaxArgumentFileBytes) {
            error = TooLarge(name);
            return false;
        }
        text.resize(static_cast<std::size_t>(size));
    }
    std::size_t done = 0;
    for (;;) {
        if (done == text.size()) {
            // The buffer may reach one byte past the limit, so exactly the limit still passes and
            // only a filled extra byte proves the input too large.
            if (text.size() > kMaxArgumentFileBytes) {
                std::string().swap(text);
                error = TooLarge(name);
                return false;
            }
            // One byte past a file's size finds its end; other files, and a
            // file that grew meanwhile, grow by halves.
            const bool probe = size >= 0 && done == static_cast<std::size_t>(size);
            // A 10-byte file is asked for 10 bytes, then 1. With an unknown size the room goes
            // 65536, 131072, 196608, 294912.
            const std::size_t more = probe ? 1 : std::max<std::size_t>(65536, done / 2);
            text.resize(std::min(done + more, kMaxArgumentFileBytes + 1));
        }
        std::string why;
        const long long got = readSome(&text[done], text.size() - done, why);
        if (got < 0) {
            std::string().swap(text);
            error = "cannot read " + name + why;
            return false;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    // Cuts off the room that was never filled, such as the probe byte.
    text.resize(done);
    return true;
}

bool ReadArgumentText(const std::string& arg, std::string& text, std::string& error) {
    // A lone "@" is too short to name a file and stands for itself.
    if (arg.size() < 2 || arg[0] != '@') {
        text = arg;
        return true;
    }
    if (arg[1] == '@') {
        text = arg.substr(1);
        return true;
    }
    if (arg == "@-")
        return ReadStandardInputText(text, error);
    return ReadFileText(arg.substr(1), text, error);
}

} // namespace travinutil
