// The generic stack of 0.9.8 over OpenSSL 3's OPENSSL_sk_*. A 0.9.8
// comparator receives pointers to the two elements, as OpenSSL 3's does.
#include "vtl_impl.h"

namespace {

::OPENSSL_STACK* real(v098::STACK* st) {
    // The cast changes only the type: a 0.9.8 STACK pointer is the address of the OpenSSL 3 stack
    // itself, so nothing is allocated or copied and ours() undoes it exactly.
    return reinterpret_cast<::OPENSSL_STACK*>(st);
}
const ::OPENSSL_STACK* real(const v098::STACK* st) {
    return reinterpret_cast<const ::OPENSSL_STACK*>(st);
}
v098::STACK* ours(::OPENSSL_STACK* st) {
    return reinterpret_cast<v098::STACK*>(st);
}

} // namespace

VTL_DEFINE(v098::STACK*, sk_new, (v098::sk_cmp_func cmp)) {
    return ours(O3(OPENSSL_sk_new)(reinterpret_cast<OPENSSL_sk_compfunc>(cmp)));
}

VTL_DEFINE(v098::STACK*, sk_new_null, (void)) {
    return ours(O3(OPENSSL_sk_new_null)());
}

// Returns the comparator that was set before, so a caller can put it back later; null means that
// there was none, or no stack.
VTL_DEFINE(v098::sk_cmp_func, sk_set_cmp_func, (v098::STACK * sk, v098::sk_cmp_func c)) {
    if (!sk) {
        return nullptr;
    }
    return reinterpret_cast<v098::sk_cmp_func>(
        O3(OPENSSL_sk_set_cmp_func)(real(sk), reinterpret_cast<OPENSSL_sk_compfunc>(c)));
}

// Releases the stack alone. The elements stay with the caller, unlike in sk_pop_free, which first
// hands them to func.
VTL_DEFINE(void, sk_free, (v098::STACK * st)) {
    O3(OPENSSL_sk_free)(real(st));
}

VTL_DEFINE(void, sk_pop_free, (v098::STACK * st, v098::sk_free_func func)) {
    if (!st) {
        return;
    }
    O3(OPENSSL_sk_pop_free)(real(st), reinterpret_cast<OPENSSL_sk_freefunc>(func));
}

VTL_DEFINE(int, sk_num, (const v098::STACK* st)) {
    return O3(OPENSSL_sk_num)(real(st));
}

VTL_DEFINE(char*, sk_value, (const v098::STACK* st, int i)) {
    return static_cast<char*>(O3(OPENSSL_sk_value)(real(st), i));
}

// The element that was at position i is overwritten, not freed, so a caller that owns it has to
// fetch it with sk_value first.
VTL_DEFINE(char*, sk_set, (v098::STACK * st, int i, char* value)) {
    return static_cast<char*>(O3(OPENSSL_sk_set)(real(st), i, value));
}

// The result is the new element count, so pushing onto a stack of two returns 3 and 0 can only
// mean failure.
VTL_DEFINE(int, sk_push, (v098::STACK * st, char* data)) {
    return st ? O3(OPENSSL_sk_push)(real(st), data) : 0;
}

VTL_DEFINE(int, sk_unshift, (v098::STACK * st, char* data)) {
    return st ? O3(OPENSSL_sk_unshift)(real(st), data) : 0;
}

VTL_DEFINE(char*, sk_pop, (v098::STACK * st)) {
    return st ? static_cast<char*>(O3(OPENSSL_sk_pop)(real(st))) : nullptr;
}

VTL_DEFINE(char*, sk_shift, (v098::STACK * st)) {
    return st ? static_cast<char*>(O3(OPENSSL_sk_shift)(real(st))) : nullptr;
}

VTL_DEFINE(char*, sk_delete, (v098::STACK * st, int loc)) {
    return st ? static_cast<char*>(O3(OPENSSL_sk_delete)(real(st), loc)) : nullptr;
}

VTL_DEFINE(char*, sk_delete_ptr, (v098::STACK * st, char* p)) {
    return st ? static_cast<char*>(O3(OPENSSL_sk_delete_ptr)(real(st), p)) : nullptr;
}

// A missing stack gives -1, as a failed search does, because 0 is the valid index of the first
// element.
VTL_DEFINE(int, sk_find, (v098::STACK * st, char* data)) {
    return st ? O3(OPENSSL_sk_find)(real(st), data) : -1;
}

// The copy is shallow: both stacks hold the same element pointers, so only one of them may be
// released with sk_pop_free and the other needs sk_free.
VTL_DEFINE(v098::STACK*, sk_dup, (v098::STACK * st)) {
    return st ? ours(O3(OPENSSL_sk_dup)(real(st))) : nullptr;
}

VTL_DEFINE(void, sk_sort, (v098::STACK * st)) {
    if (st) {
        O3(OPENSSL_sk_sort)(real(st));
    }
}

// Empties the stack but keeps it usable; the elements are dropped without being freed.
VTL_DEFINE(void, sk_zero, (v098::STACK * st)) {
    if (st) {
        O3(OPENSSL_sk_zero)(real(st));
    }
}
