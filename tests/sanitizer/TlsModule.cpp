// A module with one thread-local block of its own, which glibc allocates with
// malloc on the block's first use in a thread.
thread_local char t_block[40];

extern "C" __attribute__((visibility("default"))) char* TlsBlock() {
    return t_block;
}
