#include "SharedReaders.h"

#include <cstdlib>
#include <thread>

namespace travin_platform {

namespace {

// Each thread takes one slot index, the same in every instance, and gives it
// back when it ends; a thread without one counts in the overflow.
std::atomic<bool> g_taken[SharedReaders::kSlots];
thread_local size_t t_slot = SharedReaders::kSlots + 1; // not yet looked for

struct SlotRelease {
    ~SlotRelease() {
        if (t_slot < SharedReaders::kSlots) {
            g_taken[t_slot].store(false, std::memory_order_release);
        }
        t_slot = SharedReaders::kSlots; // later readers of this thread: the overflow
    }
};
thread_local SlotRelease t_release;

size_t slotOfThread() {
    if (t_slot == SharedReaders::kSlots + 1) {
        t_slot = SharedReaders::kSlots;
        for (size_t i = 0; i < SharedReaders::kSlots; ++i) {
            if (!g_taken[i].load(std::memory_order_relaxed) &&
                !g_taken[i].exchange(true, std::memory_order_acquire)) {
                t_slot = i;
                break;
            }
        }
        (void)&t_release; // its destructor gives the slot back
    }
    return t_slot;
}

std::atomic<size_t> g_instances{0};
thread_local unsigned t_depth[SharedReaders::kInstances];

} // namespace

SharedReaders::SharedReaders() : m_id(g_instances.fetch_add(1)) {
    if (m_id >= kInstances) {
        std::abort(); // a fixed few, made once each
    }
}

std::atomic<unsigned>& SharedReaders::counter() {
    const size_t slot = slotOfThread();
    return slot < kSlots ? m_slots[slot].inside : m_overflow;
}

void SharedReaders::enterRead() {
    if (t_depth[m_id]++ > 0) {
        return; // counted already
    }
    std::atomic<unsigned>& count = counter();
    for (;;) {
        // Marked first, then the writer looked at: a writer that marks itself
        // at the same time sees this reader, or this reader sees it.
        count.fetch_add(1, std::memory_order_seq_cst);
        if (!m_writing.load(std::memory_order_seq_cst)) {
            return;
        }
        count.fetch_sub(1, std::memory_order_seq_cst);
        const std::lock_guard<std::mutex> untilWritten(m_writers);
    }
}

void SharedReaders::leaveRead() {
    if (--t_depth[m_id] > 0) {
        return;
    }
    counter().fetch_sub(1, std::memory_order_release);
}

void SharedReaders::lockWrite() {
    m_writers.lock();
    m_writing.store(true, std::memory_order_seq_cst);
    // This thread's own reading, if any, does not hold it up.
    const size_t own = slotOfThread();
    const unsigned ownDepth = t_depth[m_id] > 0 ? 1 : 0;
    for (size_t i = 0; i < kSlots; ++i) {
        const unsigned allowed = i == own ? ownDepth : 0;
        while (m_slots[i].inside.load(std::memory_order_seq_cst) != allowed) {
            std::this_thread::yield();
        }
    }
    const unsigned allowed = own >= kSlots ? ownDepth : 0;
    while (m_overflow.load(std::memory_order_seq_cst) != allowed) {
        std::this_thread::yield();
    }
}

bool SharedReaders::readingHere() const {
    return t_depth[m_id] > 0;
}

void SharedReaders::unlockWrite() {
    m_writing.store(false, std::memory_order_release);
    m_writers.unlock();
}

} // namespace travin_platform
