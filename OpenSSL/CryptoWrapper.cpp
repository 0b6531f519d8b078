#include "CryptoWrapper.h"

#include "CryptoWrapperEnvironment.h"
#include "CryptoWrapperTrust.h"

#include <windows.h>

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using Entry = void (*)(void);

const char kFipsLibrary[] = "libVTLcrypto_1_0_0_1";
const char kDefaultLibrary[] = "libVTLcrypto_1_0_0_4";
const char kSuffix[] = ".dll";
const char kPathPrefix[] = "VTL_LIBPATH=";
// The terminating NUL is left out, which gives 12, so that strncmp matches an entry whatever
// follows the equals sign.
const std::size_t kPathPrefixLength = sizeof kPathPrefix - 1;
const char kLoadFailed[] = "LoadLibrary failed.";

// Indexed by VtlCryptoIndex. A null slot means that the name was not exported, not found, or not
// reached after an earlier miss.
Entry g_table[VtlCryptoIndexCount];
HMODULE g_library = nullptr;
// Allocated with malloc and owned here. The status and crypto_wrapper_library_path hand out this
// same pointer, which the next load frees.
char* g_path = nullptr;

// The first matching entry wins. The result points into the environment itself and is not copied;
// a missing entry and an empty value both give length 0, which later means a bare file name.
const char* LibraryFolder(std::size_t& length) {
    char** table = crypto_wrapper_environment();
    for (char** entry = table; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, kPathPrefix, kPathPrefixLength) == 0) {
            const char* folder = *entry + kPathPrefixLength;
            length = std::strlen(folder);
            return folder;
        }
    }
    length = 0;
    return "";
}

// Returns a malloc'ed path that the caller owns, or null. For the folder "C:/vtl/" one trailing
// slash is dropped (7 to 6 characters), and 6 + 1 + 20 + 4 + 1 gives 32 bytes for
// "C:/vtl/libVTLcrypto_1_0_0_4.dll" with its NUL.
char* BuildPath(const char* name) {
    std::size_t folderLength = 0;
    const char* folder = LibraryFolder(folderLength);
    if (folderLength != 0 && folder[folderLength - 1] == '/') {
        --folderLength;
    }
    const std::size_t nameLength = std::strlen(name);
    const std::size_t size =
        folderLength + (folderLength != 0 ? 1 : 0) + nameLength + (sizeof kSuffix - 1) + 1;
    char* path = static_cast<char*>(std::malloc(size));
    if (path == nullptr) {
        return nullptr;
    }
    char* out = path;
    if (folderLength != 0) {
        std::memcpy(out, folder, folderLength);
        out += folderLength;
        *out++ = '/';
    }
    std::memcpy(out, name, nameLength);
    out += nameLength;
    // Here sizeof includes the NUL, so this copy also terminates the path.
    std::memcpy(out, kSuffix, sizeof kSuffix);
    return path;
}

// Once the status holds a failure, the remaining slots are only cleared. The status therefore
// keeps the first missing name, and no slot is left with an address from an earlier library.
void Bind(std::size_t index, crypto_wrapper_status* status) {
    if (status->code != crypto_wrapper_ok) {
        g_table[index] = nullptr;
        return;
    }
    const char* name = kVtlCryptoBindings[index].name;
    g_table[index] = reinterpret_cast<Entry>(GetProcAddress(g_library, name));
    if (g_table[index] == nullptr) {
        status->code = crypto_wrapper_function_missing;
        status->function_name = name;
        status->library_path = g_path;
    }
}

// The table stores one generic function type, so Function must be the exact signature of the entry
// at index; nothing checks this at run time.
template <typename Function> Function Bound(std::size_t index) {
    return reinterpret_cast<Function>(g_table[index]);
}

} // namespace

void crypto_wrapper_load(crypto_wrapper_status* status, int fips) {
    const char* name = fips != 0 ? kFipsLibrary : kDefaultLibrary;
    // An earlier library stays in the process; only its handle is dropped.
    g_library = nullptr;
    status->code = crypto_wrapper_ok;
    std::free(g_path);
    g_path = BuildPath(name);

    // A path with a folder comes from VTL_LIBPATH; a bare name is searched.
    const bool refused = g_path != nullptr && std::strchr(g_path, '/') != nullptr &&
                         !crypto_wrapper_file_trusted(g_path);
    HMODULE library = g_path != nullptr && !refused ? LoadLibraryA(g_path) : nullptr;
    if (library == nullptr) {
        status->code = crypto_wrapper_library_not_loaded;
        status->library_path = g_path;
        status->message = kLoadFailed;
        return;
    }
    g_library = library;
    // In list order; an entry that the chosen library does not export stays
    // absent and stops nothing.
    for (std::size_t index = 0; index < VtlCryptoIndexCount; ++index) {
        if (VtlCryptoExported(kVtlCryptoBindings[index].kind, fips)) {
            Bind(index, status);
        } else {
            g_table[index] = nullptr;
        }
    }
}

const char* crypto_wrapper_name(std::size_t index) {
    return index < VtlCryptoIndexCount ? kVtlCryptoBindings[index].name : nullptr;
}

// Linear search with an exact, case-sensitive match; name must not be null, because strcmp reads
// it.
std::size_t crypto_wrapper_find(const char* name) {
    for (std::size_t index = 0; index < VtlCryptoIndexCount; ++index) {
        if (std::strcmp(kVtlCryptoBindings[index].name, name) == 0) {
            return index;
        }
    }
    return VtlCryptoIndexCount;
}

bool crypto_wrapper_is_bound(std::size_t index) {
    return index < VtlCryptoIndexCount && g_table[index] != nullptr;
}

const char* crypto_wrapper_library_path() {
    return g_path;
}

// Forwarding entries: one indirect call through the table slot each.
extern "C" {
// Pastes the kind of each binding onto the macro name, so "required" expands to a forwarding
// function and "optional" to nothing.
#define VTL_CRYPTO_FORWARD(kind, ret, name, params, args)                                          \
    VTL_CRYPTO_FORWARD_##kind(ret, name, params, args)
#define VTL_CRYPTO_FORWARD_required(ret, name, params, args)                                       \
    ret name params {                                                                              \
        return Bound<ret(*) params>(VtlCryptoIndex_##name) args;                                   \
    }
// Optional entries may be absent while the library is loaded: written below.
#define VTL_CRYPTO_FORWARD_optional(ret, name, params, args)
// Bindings listed without an argument text have nothing to pass on, so no body is generated for
// them.
#define VTL_CRYPTO_NO_FORWARD(kind, ret, name, params)
VTL_CRYPTO_BINDINGS(VTL_CRYPTO_FORWARD, VTL_CRYPTO_NO_FORWARD)
#undef VTL_CRYPTO_FORWARD
#undef VTL_CRYPTO_FORWARD_required
#undef VTL_CRYPTO_FORWARD_optional
#undef VTL_CRYPTO_NO_FORWARD

int BIO_printf(BIO* bio, const char* format, ...) {
    // A "..." list cannot be handed to another variadic function, so it travels as a va_list to
    // the library's v-form.
    va_list args;
    va_start(args, format);
    const int result = BIO_vprintf(bio, format, args);
    va_end(args);
    return result;
}

int BIO_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = BIO_vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

// Joins the texts into one buffer of the library's allocator and attaches it
// to the calling thread's most recent error, as the library itself does.
void ERR_add_error_data(int count, ...) {
    // Counts characters without the NUL, which is why each allocation asks for one more.
    int capacity = 80;
    char* text = static_cast<char*>(CRYPTO_malloc(capacity + 1, __FILE__, __LINE__));
    if (text == nullptr) {
        return;
    }
    text[0] = '\0';
    va_list args;
    va_start(args, count);
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        const char* piece = va_arg(args, const char*);
        if (piece == nullptr) {
            continue;
        }
        total += std::strlen(piece);
        // Grows with some room to spare: pieces of 50 and 40 characters reach 90, above 80, so
        // capacity becomes 110 and the block 111 bytes.
        if (total > static_cast<std::size_t>(capacity)) {
            // Keeps total + 20 + 1 within int; the largest total let through makes the allocation
            // size exactly INT_MAX.
            if (total > static_cast<std::size_t>(INT_MAX) - 21) {
                CRYPTO_free(text);
                va_end(args);
                return;
            }
            capacity = static_cast<int>(total) + 20;
            char* grown =
                static_cast<char*>(CRYPTO_realloc(text, capacity + 1, __FILE__, __LINE__));
            // A failed realloc leaves the old block alive, so it is still freed here.
            if (grown == nullptr) {
                CRYPTO_free(text);
                va_end(args);
                return;
            }
            text = grown;
        }
        BUF_strlcat(text, piece, static_cast<std::size_t>(capacity) + 1);
    }
    va_end(args);
    // The error queue takes over the buffer, so it is not freed on this path.
    ERR_set_error_data(text, 3);
}

// The library of the FIPS flag lacks pqueue_size: then count the items here.
int pqueue_size(pqueue queue) {
    if (g_table[VtlCryptoIndex_pqueue_size] != nullptr) {
        return Bound<int (*)(pqueue)>(VtlCryptoIndex_pqueue_size)(queue);
    }
    int count = 0;
    for (const pitem* item = queue != nullptr ? queue->items : nullptr; item != nullptr;
         item = item->next) {
        ++count;
    }
    return count;
}
}
