// A lock for data that many threads read and few change: a reader marks only
// a slot of its own thread, so readers on many threads share no written
// memory; a writer waits until no reader is inside.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

namespace travin_platform {

class SharedReaders {
public:
    SharedReaders();

    // A reader may enter again on its thread while it is inside; a writer
    // waiting for it then lets it in.
    void enterRead();
    void leaveRead();

    // One writer at a time, with no reader of another thread inside. A
    // thread inside as a reader must not wait to write: a writer waiting for
    // it would wait for ever.
    void lockWrite();
    void unlockWrite();

    // Whether this thread is inside as a reader.
    bool readingHere() const;

    class ReadGuard {
    public:
        explicit ReadGuard(SharedReaders& lock) : m_lock(lock) { m_lock.enterRead(); }
        ~ReadGuard() { m_lock.leaveRead(); }
        ReadGuard(const ReadGuard&) = delete;
        ReadGuard& operator=(const ReadGuard&) = delete;

    private:
        SharedReaders& m_lock;
    };

    class WriteGuard {
    public:
        explicit WriteGuard(SharedReaders& lock) : m_lock(lock) { m_lock.lockWrite(); }
        ~WriteGuard() { m_lock.unlockWrite(); }
        WriteGuard(const WriteGuard&) = delete;
        WriteGuard& operator=(const WriteGuard&) = delete;

    private:
        SharedReaders& m_lock;
    };

    static constexpr size_t kSlots = 128;
    static constexpr size_t kInstances = 8; // instances in one process, at most

private:
    struct alignas(64) Slot {
        std::atomic<unsigned> inside{0};
    };
    // Where this thread counts itself: its own slot, or the shared overflow
    // count once every slot is taken.
    std::atomic<unsigned>& counter();

    size_t m_id;
    Slot m_slots[kSlots];
    alignas(64) std::atomic<unsigned> m_overflow{0};
    alignas(64) std::atomic<bool> m_writing{false};
    std::mutex m_writers;
};

} // namespace travin_platform
