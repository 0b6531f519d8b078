#include "ToolOutput.h"

#include "LateBoundCall.h"

#include <TextUtilities.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace travinutil {

void WriteUtf8(std::ostream& out, const OLECHAR* text, std::size_t length) {
    constexpr std::size_t kPiece = 64 * 1024;
    std::string bytes;
    for (std::size_t done = 0; done < length;) {
        std::size_t piece = std::min(kPiece, length - done);
        // A surrogate pair stays in one piece.
        if (done + piece < length && textutil::IsHighSurrogate(text[done + piece - 1]))
            --piece;
        bytes = Utf8FromWide(text + done, piece);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        done += piece;
    }
}

} // namespace travinutil
