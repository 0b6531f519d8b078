#pragma once

// Owning handle of a POSIX file descriptor (-1 when empty).

#include "AutoHandle.h"

#ifndef _WIN32
#include <unistd.h>

struct FileDescriptorTraits {
    using value_type = int;
    static value_type invalid() noexcept { return -1; }
    static void close(value_type& fd) noexcept { ::close(fd); }
};

using AutoFileDescriptor = AutoHandle<FileDescriptorTraits>;

// Closes what fd holds now: false (errno set) when the close fails, which a
// writer must hear of, as the last write error may show only there.
inline bool CloseChecked(AutoFileDescriptor& fd) noexcept {
    return ::close(fd.release()) == 0;
}
#endif
