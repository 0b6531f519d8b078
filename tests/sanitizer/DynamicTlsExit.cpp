// Loads MODULE, lays the heap out so that the module's thread-local block
// starts 16 bytes into a page, uses the block and exits. The sanitizer runtime
// of GCC 12 reads the 16 bytes before such a block as the bounds of a
// pre-2.25 glibc block, and LeakSanitizer's exit check then scans that made-up
// range and dies ("Tracer caught signal 11"). The asan test preset turns that
// guess off (intercept_tls_get_addr=0); this process must exit with 0.
// Exit status 2: the heap could not be laid out so, and nothing was checked.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// As large as the module's block, so both come from one size class.
constexpr std::size_t kBlockSize = 40;
constexpr int kMostBlocks = 4096;
// Globals: reachable at exit, so no leak to report.
void* g_blocks[kMostBlocks];

std::uintptr_t PageOffset(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p) % 4096;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 2;
    }
    void* module = ::dlopen(argv[1], RTLD_NOW);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 2;
    }
    auto block = reinterpret_cast<char* (*)()>(::dlsym(module, "TlsBlock"));
    if (block == nullptr) {
        return 2;
    }
    // Blocks of one size class come one after the other: stop where the next
    // one would start 16 bytes into a page.
    std::uintptr_t previous = 0;
    for (int i = 0; i < kMostBlocks; ++i) {
        g_blocks[i] = std::malloc(kBlockSize);
        const auto at = reinterpret_cast<std::uintptr_t>(g_blocks[i]);
        const std::uintptr_t step = at - previous;
        previous = at;
        if (i > 0 && step < 4096 && (at + step) % 4096 == 16) {
            break;
        }
    }
    const char* tls = block();
    std::printf("thread-local block at page offset %lu\n",
                static_cast<unsigned long>(PageOffset(tls)));
    return PageOffset(tls) == 16 ? 0 : 2;
}
