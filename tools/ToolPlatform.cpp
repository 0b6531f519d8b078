// The portable part of ToolPlatformPosix.cpp and ToolPlatformWin32.cpp.
#include "ToolPlatform.h"

#include <algorithm>
#include <cstring>

namespace travinutil {

LineRead ReadFirstLineWith(std::size_t most, std::string& line,
                           const std::function<long long(char*, std::size_t)>& readSome) {
    line.clear();
    char piece[512];
    // Room for the longest line, its "\r" and one byte more, which tells a
    // line that is too long.
    const std::size_t roomMost = most + 2;
    for (;;) {
        const std::size_t room = std::min(sizeof piece, roomMost - line.size());
        const long long got = room == 0 ? 0 : readSome(piece, room);
        if (got < 0)
            return LineRead::failed;
        const auto size = static_cast<std::size_t>(got);
        const char* end = static_cast<const char*>(std::memchr(piece, '\n', size));
        line.append(piece, end != nullptr ? std::size_t(end - piece) : size);
        if (end == nullptr && got > 0)
            continue;
        if (end == nullptr && room == 0)
            return LineRead::tooLong;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line.size() > most ? LineRead::tooLong : LineRead::ok;
    }
}

} // namespace travinutil
