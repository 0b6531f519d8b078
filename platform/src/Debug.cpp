// Debugger output: an in-process sink, or TRAVINUTILITY_DEBUG_OUTPUT.
#include <windows.h>
#include <travin_platform_ext.h>

#include <FileDescriptor.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "Internal.h"

namespace {

// Passes each debug string to a registered callback or, when there is none, appends it as a line
// to stderr or a file. The wide entry point converts its text and goes through the narrow one,
// which picks the route from an atomic flag. Callback and context change together and are used
// under one mutex, so a callback is not called with another's context.
struct DebugState {
    // Recursive, so that a sink may itself trace or replace the sink on the same thread without
    // deadlock.
    std::recursive_mutex mutex;
    TravinDebugSink sink = nullptr;
    void* context = nullptr;
    // Whether a sink is set: without one, lines go to the default target
    // without the lock, each in one write, so that threads tracing at once
    // do not take turns at it.
    std::atomic<bool> hasSink{false};
};

DebugState& state() {
    static DebugState* s = new DebugState; // never destroyed: used until the very end
    return *s;
}

// A write may take only part of the data: after 4 of 10 bytes the next one starts at offset 4. An
// interrupted write is retried; another error drops the rest silently.
void writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void defaultSink(const char* line) {
    const char* target = std::getenv("TRAVINUTILITY_DEBUG_OUTPUT");
    if (target == nullptr || target[0] == 0) {
        return;
    }
    std::string data(line);
    data += '\n';
    if (std::strcmp(target, "stderr") == 0) {
        writeAll(STDERR_FILENO, data);
        return;
    }
    // Opened anew for each line, in append mode, so that concurrent writers do not overwrite each
    // other's lines.
    const AutoFileDescriptor fd(::open(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (fd) {
        writeAll(fd.get(), data);
    }
}

} // namespace

EXTERN_C TravinDebugSink TravinSetDebugOutputSink(TravinDebugSink sink, void* context,
                                                  void** previousContext) {
    DebugState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    TravinDebugSink previous = s.sink;
    if (previousContext != nullptr) {
        *previousContext = s.context;
    }
    s.sink = sink;
    s.context = sink != nullptr ? context : nullptr;
    s.hasSink.store(sink != nullptr, std::memory_order_release);
    return previous;
}

EXTERN_C void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
    if (lpOutputString == nullptr) {
        return;
    }
    // Tracing must not disturb the error code that the caller may read next.
    const DWORD savedError = GetLastError();
    DebugState& s = state();
    if (!s.hasSink.load(std::memory_order_acquire)) {
        defaultSink(lpOutputString);
    } else {
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        // Checked again, as the sink may have been removed between the flag's load and the lock.
        if (s.sink != nullptr) {
            s.sink(lpOutputString, s.context);
        } else {
            defaultSink(lpOutputString);
        }
    }
    SetLastError(savedError);
}

EXTERN_C void WINAPI OutputDebugStringW(LPCWSTR lpOutputString) {
    if (lpOutputString == nullptr) {
        return;
    }
    OutputDebugStringA(travin_platform::utf8FromUtf16(lpOutputString).c_str());
}
