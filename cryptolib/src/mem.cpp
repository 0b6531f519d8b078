// Memory functions, locks, reference counts, ex_data and BUF_* of the 0.9.8
// interface.
#include <atomic>
#include <climits>
#include <cstdint>

#include "vtl_impl.h"
#include "vtl_state.h"

namespace {

// Serves the 0.9.8 calls for allocation, locking, per-object data and growable buffers, partly
// with its own code and partly by handing them to OpenSSL 3. Blocks allocated here come from
// vtl::mem_malloc or vtl::mem_realloc and go back through vtl::mem_free, which use the three
// installed functions, so a caller's own set has to be installed before the first allocation. Lock
// requests are passed to the caller's callback. The ex_data calls translate the class number first
// and then let OpenSSL 3 work directly in the caller's storage.
std::atomic<void* (*)(size_t)> g_malloc_fn{&::malloc};
std::atomic<void* (*)(void*, size_t)> g_realloc_fn{&::realloc};
std::atomic<void (*)(void*)> g_free_fn{&::free};
// Set by the first allocation request and not reset here. From then on the three functions above
// must stay as they are, or a block from one allocator would reach the free function of another.
std::atomic<bool> g_allocated{false};
std::atomic<v098::crypto_locking_cb> locking_cb{nullptr};
std::atomic<v098::crypto_id_cb> g_id_cb{nullptr};

// ex_data classes of 0.9.8 and their OpenSSL 3 numbers (-1: none).
int ex_class(int class_index) {
    switch (class_index) {
    case 0:
        return CRYPTO_EX_INDEX_BIO;
    case 1:
        return CRYPTO_EX_INDEX_SSL;
    case 2:
        return CRYPTO_EX_INDEX_SSL_CTX;
    case 3:
        return CRYPTO_EX_INDEX_SSL_SESSION;
    case 4:
        return CRYPTO_EX_INDEX_X509_STORE;
    case 5:
        return CRYPTO_EX_INDEX_X509_STORE_CTX;
    case 6:
        return CRYPTO_EX_INDEX_RSA;
    case 7:
        return CRYPTO_EX_INDEX_DSA;
    case 8:
        return CRYPTO_EX_INDEX_DH;
    case 9:
        return CRYPTO_EX_INDEX_ENGINE;
    case 10:
        return CRYPTO_EX_INDEX_X509;
    case 11:
        return CRYPTO_EX_INDEX_UI;
    // Both numbers map to one OpenSSL 3 class, so their indexes are drawn from the same sequence.
    case 12:
    case 13:
        return CRYPTO_EX_INDEX_EC_KEY;
    case 100:
        return CRYPTO_EX_INDEX_APP;
    default:
        return -1;
    }
}

// Returns the full length of src even when the copy is cut short, so a result of size or more
// means truncation. With "hello" and size 4 it stores "hel", then adds the remaining 2 to 3 and
// returns 5. A size of 0 writes nothing, not even the terminator.
size_t strlcpy_098(char* dst, const char* src, size_t size) {
    size_t length = 0;
    for (; size > 1 && *src; size--) {
        *dst++ = *src++;
        length++;
    }
    if (size) {
        *dst = '\0';
    }
    return length + strlen(src);
}

// Sets the buffer's length, reallocating only when max is too small, and returns the new length.
// Bytes gained are zeroed, and on failure the buffer keeps its old block and length.
int grow(v098::BUF_MEM* buffer, int length, bool clean) {
    if (!buffer || length < 0) {
        return 0;
    }
    if (buffer->length >= length) {
        // Wipes the part given up: going from 10 to 4 clears 6 bytes from offset 4. Without clean
        // these bytes stay in the block, which keeps its capacity.
        if (clean) {
            memset(buffer->data + length, 0, static_cast<size_t>(buffer->length - length));
        }
        buffer->length = length;
        return length;
    }
    if (buffer->max >= length) {
        memset(buffer->data + buffer->length, 0, static_cast<size_t>(length - buffer->length));
        buffer->length = length;
        return length;
    }
    if (length > (INT_MAX / 4) * 3) {
        vtl::put_error(ERR_LIB_BUF, ERR_R_PASSED_INVALID_ARGUMENT, "BUF_MEM_grow");
        return 0;
    }
    // Reserves about a third more than asked, so that a series of small growths does not
    // reallocate each time: 100 gives 103 / 3 = 34, times 4 = 136.
    const int capacity = (length + 3) / 3 * 4;
    char* data;
    if (clean) {
        data = static_cast<char*>(vtl::mem_malloc(static_cast<size_t>(capacity)));
        if (data && buffer->data) {
            // Copies and wipes by max rather than length, because bytes beyond length can still
            // hold earlier contents. The wipe has to come before the release.
            memcpy(data, buffer->data, static_cast<size_t>(buffer->max));
            O3(OPENSSL_cleanse)(buffer->data, static_cast<size_t>(buffer->max));
            vtl::mem_free(buffer->data);
        }
    } else {
        // A reallocation may move the data and release the old block unwiped, which is why the
        // clean variant copies by hand.
        data = static_cast<char*>(vtl::mem_realloc(buffer->data, static_cast<size_t>(capacity)));
    }
    if (!data) {
        vtl::put_error(ERR_LIB_BUF, ERR_R_MALLOC_FAILURE, "BUF_MEM_grow");
        return 0;
    }
    buffer->data = data;
    buffer->max = capacity;
    // Relies on buffer->length still being the old length, so it must be updated after this.
    memset(buffer->data + buffer->length, 0, static_cast<size_t>(length - buffer->length));
    buffer->length = length;
    return length;
}

} // namespace

void* vtl::mem_malloc(size_t size) {
    g_allocated = true;
    return g_malloc_fn.load()(size);
}

void* vtl::mem_realloc(void* p, size_t size) {
    g_allocated = true;
    // A null block goes to the malloc function, so an installed realloc function never receives
    // null.
    return p ? g_realloc_fn.load()(p, size) : g_malloc_fn.load()(size);
}

void vtl::mem_free(void* p) {
    if (p) {
        g_free_fn.load()(p);
    }
}

// Copies exactly length bytes without looking for a terminator, so text must have that many
// readable bytes.
char* vtl::mem_strndup(const char* text, size_t length) {
    char* copy = static_cast<char*>(mem_malloc(length + 1));
    if (copy) {
        memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

bool vtl::set_mem_functions(void* (*m)(size_t), void* (*r)(void*, size_t), void (*f)(void*)) {
    if (!m || !r || !f || g_allocated) {
        return false;
    }
    g_malloc_fn = m;
    g_realloc_fn = r;
    g_free_fn = f;
    return true;
}

void vtl::lock(int mode, int type, const char* file, int line) {
    // The pointer is loaded once, so the value tested is the value called even if another thread
    // changes the callback in between.
    if (auto callback = locking_cb.load()) {
        callback(mode, type, file, line);
    }
}

VTL_DEFINE(void*, CRYPTO_malloc, (int num, const char* /*file*/, int /*line*/)) {
    return num > 0 ? vtl::mem_malloc(static_cast<size_t>(num)) : nullptr;
}

VTL_DEFINE(void*, CRYPTO_realloc, (void* addr, int num, const char* /*file*/, int /*line*/)) {
    // A size of 0 or less returns null and leaves addr allocated; it does not act as a free.
    return num > 0 ? vtl::mem_realloc(addr, static_cast<size_t>(num)) : nullptr;
}

VTL_DEFINE(void, CRYPTO_free, (void* ptr)) {
    vtl::mem_free(ptr);
}

VTL_DEFINE(int, CRYPTO_mem_ctrl, (int /*mode*/)) {
    // No memory debugging in this build: the mode is always CRYPTO_MEM_CHECK_OFF.
    return 0;
}

// 0.9.8's lock count, so that callers size their lock tables as before.
VTL_DEFINE(int, CRYPTO_num_locks, (void)) {
    vtl::record_call("CRYPTO_num_locks");
    return 41;
}

VTL_DEFINE(void, CRYPTO_set_locking_callback, (v098::crypto_locking_cb func)) {
    vtl::record_call("CRYPTO_set_locking_callback");
    locking_cb = func;
}

VTL_DEFINE(void, CRYPTO_set_id_callback, (v098::crypto_id_cb func)) {
    vtl::record_call("CRYPTO_set_id_callback");
    g_id_cb = func;
}

VTL_DEFINE(void, CRYPTO_lock, (int mode, int type, const char* file, int line)) {
    vtl::lock(mode, type, file, line);
}

// Adds `amount` to a reference count under the lock `type`, as 0.9.8 did. For
// CRYPTO_LOCK_X509 `pointer` is &x->references in the 0.9.8 certificate layout:
// the certificate is recovered from it and the change is applied to its real
// count (X509_up_ref, X509_free). OpenSSL 3 keeps that count private, so the
// result is then 1: the change was applied and the caller has nothing more to
// do (a 0.9.8 caller frees an object only when the result is 0 or less).
VTL_DEFINE(int, CRYPTO_add_lock, (int* pointer, int amount, int type, const char* file, int line)) {
    if (!pointer) {
        return 0;
    }
    // Other counts are changed by a plain addition, so exclusion between threads comes from the
    // caller's callback alone.
    vtl::lock(vtl::kCryptoLock | vtl::kCryptoWrite, type, file, line);
    int result;
    if (type == vtl::kLockX509) {
        auto* certificate = reinterpret_cast<::X509*>(reinterpret_cast<char*>(pointer) -
                                                      offsetof(v098::X509, references));
        // At most one of the two loops runs: an amount of 2 takes two references, -1 releases one,
        // and 0 does neither.
        for (int i = 0; i < amount; ++i) {
            O3(X509_up_ref)(certificate);
        }
        for (int i = 0; i > amount; --i) {
            // This may release the last reference and destroy the certificate, so neither it nor
            // pointer may be read afterwards.
            O3(X509_free)(certificate);
        }
        result = 1;
    } else {
        *pointer += amount;
        result = *pointer;
    }
    vtl::lock(vtl::kCryptoUnlock | vtl::kCryptoWrite, type, file, line);
    return result;
}

VTL_DEFINE(int, CRYPTO_get_ex_new_index,
           (int class_index, long argl, void* argp, v098::CRYPTO_EX_new* new_func,
            v098::CRYPTO_EX_dup* dup_func, v098::CRYPTO_EX_free* free_func)) {
    const int index = ex_class(class_index);
    if (index < 0) {
        return -1;
    }
    return O3(CRYPTO_get_ex_new_index)(index, argl, argp,
                                       vtl::function_cast<::CRYPTO_EX_new*>(new_func),
                                       vtl::function_cast<::CRYPTO_EX_dup*>(dup_func),
                                       vtl::function_cast<::CRYPTO_EX_free*>(free_func));
}

static_assert(sizeof(v098::CRYPTO_EX_DATA) == sizeof(::CRYPTO_EX_DATA),
              "callers' ex_data storage holds OpenSSL 3's");

VTL_DEFINE(int, CRYPTO_new_ex_data, (int class_index, void* obj, v098::CRYPTO_EX_DATA* ad)) {
    const int index = ex_class(class_index);
    if (index < 0 || !ad) {
        return 0;
    }
    return O3(CRYPTO_new_ex_data)(index, obj, reinterpret_cast<::CRYPTO_EX_DATA*>(ad));
}

VTL_DEFINE(int, CRYPTO_dup_ex_data,
           (int class_index, v098::CRYPTO_EX_DATA* to, v098::CRYPTO_EX_DATA* from)) {
    const int index = ex_class(class_index);
    if (index < 0 || !to || !from) {
        return 0;
    }
    return O3(CRYPTO_dup_ex_data)(index, reinterpret_cast<::CRYPTO_EX_DATA*>(to),
                                  reinterpret_cast<::CRYPTO_EX_DATA*>(from));
}

VTL_DEFINE(void, CRYPTO_free_ex_data, (int class_index, void* obj, v098::CRYPTO_EX_DATA* ad)) {
    const int index = ex_class(class_index);
    if (index >= 0 && ad) {
        O3(CRYPTO_free_ex_data)(index, obj, reinterpret_cast<::CRYPTO_EX_DATA*>(ad));
    }
}

// OpenSSL 3 releases its ex_data tables when the process ends.
VTL_DEFINE(void, CRYPTO_cleanup_all_ex_data, (void)) {
    vtl::record_call("CRYPTO_cleanup_all_ex_data");
}

VTL_DEFINE(v098::BUF_MEM*, BUF_MEM_new, (void)) {
    auto* buffer = static_cast<v098::BUF_MEM*>(vtl::mem_malloc(sizeof(v098::BUF_MEM)));
    if (!buffer) {
        vtl::put_error(ERR_LIB_BUF, ERR_R_MALLOC_FAILURE, "BUF_MEM_new");
        return nullptr;
    }
    buffer->length = 0;
    buffer->max = 0;
    buffer->data = nullptr;
    return buffer;
}

VTL_DEFINE(void, BUF_MEM_free, (v098::BUF_MEM * a)) {
    if (!a) {
        return;
    }
    if (a->data) {
        // Covers the whole capacity, since a shrink through BUF_MEM_grow leaves old bytes beyond
        // length.
        O3(OPENSSL_cleanse)(a->data, static_cast<size_t>(a->max));
        vtl::mem_free(a->data);
    }
    vtl::mem_free(a);
}

VTL_DEFINE(int, BUF_MEM_grow, (v098::BUF_MEM * str, int len)) {
    return grow(str, len, false);
}

VTL_DEFINE(int, BUF_MEM_grow_clean, (v098::BUF_MEM * str, int len)) {
    return grow(str, len, true);
}

VTL_DEFINE(size_t, BUF_strlcat, (char* dst, const char* src, size_t siz)) {
    size_t length = 0;
    // Stops at the terminator or after siz bytes. With "ab" in dst, siz 5 and src "cdef", 3 bytes
    // remain, "cd" is added and the result is 2 + 4 = 6, which signals truncation. If no
    // terminator is found, siz reaches 0 and dst is left unchanged.
    for (; siz > 0 && *dst; siz--, dst++) {
        length++;
    }
    return length + strlcpy_098(dst, src, siz);
}

VTL_DEFINE(char*, BUF_strndup, (const char* str, size_t siz)) {
    if (!str) {
        return nullptr;
    }
    size_t length = 0;
    // The bound is tested before the byte is read, so str needs no terminator within its first siz
    // bytes.
    while (length < siz && str[length]) {
        ++length;
    }
    return vtl::mem_strndup(str, length);
}

VTL_DEFINE(char*, BUF_strdup, (const char* str)) {
    return str ? vtl::mem_strndup(str, strlen(str)) : nullptr;
}

VTL_DEFINE(void*, BUF_memdup, (const void* data, size_t siz)) {
    // An empty input gives null, the same result as a failed allocation.
    if (!data || siz == 0) {
        return nullptr;
    }
    void* copy = vtl::mem_malloc(siz);
    if (copy) {
        memcpy(copy, data, siz);
    }
    return copy;
}
