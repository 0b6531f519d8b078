#include "ArgumentText.h"

#include <TextUtilities.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace travinutil {

namespace {

// A regular file in one read of its size; anything else (a pipe, a device)
// in pieces, never more than the limit.
bool ReadAll(int fd, const std::string& name, std::string& text, std::string& error) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        error = "cannot read " + name;
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        error = "cannot read " + name + ": it is a folder";
        return false;
    }
    const long long size = S_ISREG(status.st_mode) ? static_cast<long long>(status.st_size) : -1;
    return ReadAllWith(name, size, text, error,
                       [fd](char* buffer, std::size_t room, std::string& why) -> long long {
                           for (;;) {
                               const ssize_t got = ::read(fd, buffer, room);
                               if (got >= 0)
                                   return got;
                               if (errno != EINTR) {
                                   why = std::string(": ") + std::strerror(errno);
                                   return -1;
                               }
                           }
                       });
}

// Makes the pages of memory that is about to be written whole before the
// writes reach them; what the memory holds stays as it is. One call makes a
// page for less than a fault costs, and the kernel makes pages on several
// processors at once: a large buffer is shared out between a few threads.
// The first share's thread works from its end down in steps, towards the
// reader, who writes from the front and makes with its faults the pages that
// are not there yet; the others' shares are made before the reader is there.
// A kernel without the advice leaves every page to the faults.
class PagesAhead {
public:
    PagesAhead(void* memory, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto start = (reinterpret_cast<std::uintptr_t>(memory) + page - 1) & ~(page - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(page - 1);
        if (end <= start)
            return;
        constexpr std::uintptr_t kSharedFrom = std::uintptr_t(16) << 20;
        const std::size_t processors = ProcessorsToRunOn();
        if (end - start < kSharedFrom || processors < 2) {
            Make(start, end);
            return;
        }
        const std::size_t helpers = std::min<std::size_t>(processors - 1, kMaxHelpers);
        const std::uintptr_t share = ((end - start) / helpers + page - 1) & ~(page - 1);
        // A thread's stack is mapped while it is made, which waits for the
        // pages being made: every thread starts once all are there.
        std::lock_guard<std::mutex> held(m_lock);
        for (std::size_t k = 0; k < helpers; ++k) {
            Helper& helper = m_helpers[m_started];
            helper.owner = this;
            helper.from = std::min(end, start + k * share);
            helper.to = k + 1 == helpers ? end : std::min(end, helper.from + share);
            helper.downwards = k == 0;
            if (helper.from < helper.to && Start(helper))
                ++m_started;
        }
        m_go = true;
        m_wake.notify_all();
#else
        (void)memory;
        (void)bytes;
#endif
    }
    ~PagesAhead() {
        Wait();
    }
    PagesAhead(const PagesAhead&) = delete;
    PagesAhead& operator=(const PagesAhead&) = delete;

    // Waits until every share is made; before the memory is freed or moved.
    void Wait() {
        for (std::size_t k = 0; k < m_started; ++k) {
            pthread_join(m_helpers[k].thread, nullptr);
            munmap(m_helpers[k].stack, kStackBytes);
        }
        m_started = 0;
    }

private:
    static constexpr std::size_t kMaxHelpers = 4;
    // The first share's steps.
    static constexpr std::uintptr_t kStep = std::uintptr_t(1) << 20;
    // A stack of our own, unmapped once the thread is done: the pages that a
    // thread touched do not stay with the process as a cached stack would.
    static constexpr std::size_t kStackBytes = std::size_t(256) << 10;

    struct Helper {
        PagesAhead* owner = nullptr;
        std::uintptr_t from = 0;
        std::uintptr_t to = 0;
        bool downwards = false;
        void* stack = nullptr;
        pthread_t thread{};
    };

    // The processors that this process may run on (taskset, a cpuset),
    // 1 when that cannot be told.
    static std::size_t ProcessorsToRunOn() {
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) != 0)
            return 1;
        return static_cast<std::size_t>(CPU_COUNT(&set));
    }

    static void Make(std::uintptr_t from, std::uintptr_t to) {
#ifdef MADV_POPULATE_WRITE
        madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
        (void)from;
        (void)to;
#endif
    }

    // False when the thread cannot be made: its share is left to the faults.
    static bool Start(Helper& helper) {
        helper.stack = mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (helper.stack == MAP_FAILED)
            return false;
        pthread_attr_t attributes;
        bool started = pthread_attr_init(&attributes) == 0;
        if (started) {
            started = pthread_attr_setstack(&attributes, helper.stack, kStackBytes) == 0 &&
                      pthread_create(&helper.thread, &attributes, &Run, &helper) == 0;
            pthread_attr_destroy(&attributes);
        }
        if (!started)
            munmap(helper.stack, kStackBytes);
        return started;
    }

    static void* Run(void* argument) {
        Helper& helper = *static_cast<Helper*>(argument);
        {
            std::unique_lock<std::mutex> held(helper.owner->m_lock);
            helper.owner->m_wake.wait(held, [&helper] { return helper.owner->m_go; });
        }
        if (!helper.downwards) {
            Make(helper.from, helper.to);
            return nullptr;
        }
        for (std::uintptr_t to = helper.to; to > helper.from;) {
            const std::uintptr_t from = to - helper.from > kStep ? to - kStep : helper.from;
            Make(from, to);
            to = from;
        }
        return nullptr;
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_go = false;
    Helper m_helpers[kMaxHelpers];
    std::size_t m_started = 0;
};

} // namespace

bool FileText::Read(int fd, std::size_t size, const std::string& name, std::string& error) {
    SysFreeString(m_text);
    m_text = nullptr;
    std::unique_ptr<PagesAhead> pages;
    const auto failed = [&](const std::string& why) {
        pages.reset();
        SysFreeString(m_text);
        m_text = nullptr;
        error = why;
        return false;
    };
    // A byte gives at most one UTF-16 unit, so the file's size is room enough
    // unless it grows.
    std::size_t capacity = std::max<std::size_t>(size, 1);
    m_text = SysAllocStringLen(nullptr, static_cast<UINT>(capacity));
    constexpr std::size_t kBlock = std::size_t(1) << 20;
    std::unique_ptr<char[]> block(new (std::nothrow) char[kBlock + 3]);
    if (m_text == nullptr || !block)
        return failed("cannot read " + name + ": " + std::strerror(ENOMEM));
    pages = std::make_unique<PagesAhead>(m_text, capacity * sizeof(OLECHAR));
    std::size_t units = 0;
    std::size_t carried = 0;
    std::size_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, block.get() + carried, kBlock);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failed("cannot read " + name + ": " + std::strerror(errno));
        total += static_cast<std::size_t>(got);
        if (total > kMaxArgumentFileBytes)
            return failed(TooLarge(name));
        const std::size_t held = carried + static_cast<std::size_t>(got);
        const std::size_t open = got == 0 ? 0 : textutil::OpenUtf8Sequence(block.get(), held);
        const std::size_t whole = held - open;
        if (whole > 0) {
            if (units + whole > capacity) {
                // The file grew: the room grows by halves.
                pages.reset();
                capacity = std::min(std::max(units + whole, capacity + capacity / 2),
                                    kMaxArgumentFileBytes);
                if (SysReAllocStringLen(&m_text, m_text, static_cast<UINT>(capacity)) == FALSE)
                    return failed("cannot read " + name + ": " + std::strerror(ENOMEM));
            }
            const int converted =
                MultiByteToWideChar(CP_UTF8, 0, block.get(), static_cast<int>(whole),
                                    m_text + units, static_cast<int>(capacity - units));
            if (converted <= 0)
                return failed("cannot read " + name + ": its text does not convert");
            units += static_cast<std::size_t>(converted);
        }
        if (got == 0)
            break;
        std::memmove(block.get(), block.get() + whole, open);
        carried = open;
    }
    pages.reset();
    if (units != SysStringLen(m_text) &&
        SysReAllocStringLen(&m_text, m_text, static_cast<UINT>(units)) == FALSE)
        return failed("cannot read " + name + ": " + std::strerror(ENOMEM));
    return true;
}

bool ReadCallArgument(const std::string& arg, CallArgument& argument, std::string& error) {
    // Smaller files are read into the text.
    const size_t kOwnBufferFrom = size_t(1) << 20;
    if (arg.size() >= 2 && arg[0] == '@' && arg != "@-" && arg[1] != '@') {
        const std::string path = arg.substr(1);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        // A file above the limit is not refused here: it goes on to ReadArgumentText, where
        // ReadAll reports it. A path that does not open takes the same way to its message.
        if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            static_cast<unsigned long long>(status.st_size) >= kOwnBufferFrom &&
            static_cast<unsigned long long>(status.st_size) <= kMaxArgumentFileBytes) {
            auto text = std::make_shared<FileText>();
            const bool read = text->Read(fd, static_cast<size_t>(status.st_size), path, error);
            close(fd);
            // A failure inside FileText::Read is final, with its message already in error; there
            // is no second try through the text.
            if (!read)
                return false;
            argument.file = std::move(text);
            return true;
        }
        if (fd >= 0)
            close(fd);
    }
    return ReadArgumentText(arg, argument.text, error);
}

bool ReadStandardInputText(std::string& text, std::string& error) {
    return ReadAll(0, "standard input", text, error);
}

bool ReadFileText(const std::string& path, std::string& text, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool read = ReadAll(fd, path, text, error);
    close(fd);
    return read;
}

} // namespace travinutil
