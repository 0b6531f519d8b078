// The error queue in 0.9.8 form.
//
// A 0.9.8 error code packs library (8 bits), function (12) and reason (12):
// ERR_PACK(l, f, r) = l << 24 | f << 12 | r. OpenSSL 3 packs library and a
// 23-bit reason with flag bits and has no function codes. Codes are converted
// at this boundary: callers see 0.9.8 codes (function 0), and codes they pass
// in are converted back before OpenSSL 3 sees them. The common reasons that
// 0.9.8 marks with ERR_R_FATAL (65 to 69: malloc failure, should not have been
// called, passed null parameter, internal error, disabled) map to OpenSSL 3's
// 256 to 260 with its fatal flags; other reasons below 100 carry OpenSSL 3's
// "common" flag. System errors become ERR_PACK(ERR_LIB_SYS, 0, errno).
//
// Function names registered with ERR_load_strings are kept here, since
// OpenSSL 3 no longer looks them up.
#include <map>
#include <mutex>
#include <vector>

#include "vtl_impl.h"
#include "vtl_state.h"

namespace {

constexpr unsigned long pack098(unsigned long lib, unsigned long func, unsigned long reason) {
    return ((lib & 0xffUL) << 24) | ((func & 0xfffUL) << 12) | (reason & 0xfffUL);
}
constexpr int lib098(unsigned long e) {
    return static_cast<int>((e >> 24) & 0xffUL);
}
constexpr int func098(unsigned long e) {
    return static_cast<int>((e >> 12) & 0xfffUL);
}
constexpr int reason098(unsigned long e) {
    return static_cast<int>(e & 0xfffUL);
}

constexpr unsigned long kFatal098 = 64;
constexpr unsigned long kCommonFlags3 = static_cast<unsigned long>(ERR_RFLAG_COMMON);
constexpr unsigned long kFatalFlags3 =
    static_cast<unsigned long>(ERR_RFLAG_FATAL | ERR_RFLAG_COMMON);

unsigned long reason_from098(unsigned long reason) {
    if (reason >= (1 | kFatal098) && reason <= (5 | kFatal098)) {
        return (reason - (1 | kFatal098) + 256) | kFatalFlags3;
    }
    if (reason > 0 && reason < 100) {
        return reason | kCommonFlags3;
    }
    return reason;
}

unsigned long to098(unsigned long e) {
    if (e == 0) {
        return 0;
    }
    if (ERR_SYSTEM_ERROR(e)) {
        return pack098(ERR_LIB_SYS, 0, e & ERR_SYSTEM_MASK);
    }
    const unsigned long lib = static_cast<unsigned long>(ERR_GET_LIB(e));
    unsigned long reason =
        e & ERR_REASON_MASK & ~(static_cast<unsigned long>(ERR_RFLAGS_MASK) << ERR_RFLAGS_OFFSET);
    if (reason >= 256 && reason <= 260 && (e & static_cast<unsigned long>(ERR_RFLAG_COMMON))) {
        reason = reason - 256 + (1 | kFatal098);
    }
    return pack098(lib, 0, reason);
}

unsigned long from098(unsigned long e) {
    const int lib = lib098(e);
    const unsigned long reason = static_cast<unsigned long>(reason098(e));
    if (lib == ERR_LIB_SYS) {
        return ERR_SYSTEM_FLAG | reason;
    }
    return (static_cast<unsigned long>(lib) << ERR_LIB_OFFSET) | reason_from098(reason);
}

// Texts of the codes that VTL_FIPS_mode_set queues (see fips.cpp).
const char* fips_reason(unsigned long e) {
    switch (e) {
    case 100:
        return "FIPS access value rejected";
    case 101:
        return "FIPS module could not be switched on";
    case 102:
        return "FIPS mode requested, no validated FIPS module in this build: the library runs its "
               "standard algorithms";
    default:
        return nullptr;
    }
}

struct Tables {
    std::mutex mutex;
    std::map<unsigned long, const char*> functions; // pack098(lib, func, 0)
    std::vector<std::vector<ERR_STRING_DATA>*> registered;
};

// Never destroyed: OpenSSL 3 holds pointers into the registered tables until
// it is cleaned up at exit.
Tables& tables() {
    static Tables* instance = new Tables;
    return *instance;
}

void set_error(int lib, int reason, ...) {
    va_list args;
    va_start(args, reason);
    O3(ERR_vset_error)(lib, reason, nullptr, args);
    va_end(args);
}

} // namespace

void vtl::put_error(int lib, int reason, const char* function) {
    O3(ERR_new)();
    O3(ERR_set_debug)("cryptolib", 0, function);
    set_error(lib, reason);
}

VTL_DEFINE(unsigned long, ERR_get_error, (void)) {
    return to098(O3(ERR_get_error)());
}

VTL_DEFINE(unsigned long, ERR_get_error_line, (const char** file, int* line)) {
    return to098(O3(ERR_get_error_line)(file, line));
}

VTL_DEFINE(unsigned long, ERR_peek_error, (void)) {
    return to098(O3(ERR_peek_error)());
}

VTL_DEFINE(unsigned long, ERR_peek_last_error, (void)) {
    return to098(O3(ERR_peek_last_error)());
}

VTL_DEFINE(void, ERR_clear_error, (void)) {
    O3(ERR_clear_error)();
}

VTL_DEFINE(void, ERR_put_error, (int lib, int func, int reason, const char* file, int line)) {
    O3(ERR_new)();
    O3(ERR_set_debug)(file, line, nullptr);
    (void)func;
    set_error(lib & 0xff,
              static_cast<int>(reason_from098(static_cast<unsigned long>(reason) & 0xfff)));
}

VTL_DEFINE(const char*, ERR_reason_error_string, (unsigned long e)) {
    if (const char* text = fips_reason(e)) {
        return text;
    }
    if (reason098(e) == 0) {
        return nullptr;
    }
    return O3(ERR_reason_error_string)(from098(e));
}

VTL_DEFINE(const char*, ERR_func_error_string, (unsigned long e)) {
    if (func098(e) == 0) {
        return nullptr;
    }
    Tables& t = tables();
    std::lock_guard<std::mutex> guard(t.mutex);
    auto found = t.functions.find(
        pack098(static_cast<unsigned long>(lib098(e)), static_cast<unsigned long>(func098(e)), 0));
    return found == t.functions.end() ? nullptr : found->second;
}

VTL_DEFINE(void, ERR_error_string_n, (unsigned long e, char* buf, size_t len)) {
    if (!buf || len == 0) {
        return;
    }
    char lib_text[32], func_text[32], reason_text[32];
    const char* ls = O3(ERR_lib_error_string)(from098(e));
    const char* fs = vtl_ERR_func_error_string(e);
    const char* rs = vtl_ERR_reason_error_string(e);
    if (!ls) {
        snprintf(lib_text, sizeof lib_text, "lib(%d)", lib098(e));
        ls = lib_text;
    }
    if (!fs) {
        snprintf(func_text, sizeof func_text, "func(%d)", func098(e));
        fs = func_text;
    }
    if (!rs) {
        snprintf(reason_text, sizeof reason_text, "reason(%d)", reason098(e));
        rs = reason_text;
    }
    snprintf(buf, len, "error:%08lX:%s:%s:%s", e, ls, fs, rs);
}

VTL_DEFINE(char*, ERR_error_string, (unsigned long e, char* buf)) {
    thread_local char own[256];
    char* target = buf ? buf : own;
    vtl_ERR_error_string_n(e, target, 256);
    return target;
}

// Registers 0.9.8 texts: function names here, library names and reasons with
// OpenSSL 3 (through a converted copy, which OpenSSL 3 keeps). As in 0.9.8 the
// library number is merged into each entry of the caller's table.
VTL_DEFINE(void, ERR_load_strings, (int lib, v098::ERR_STRING_DATA* str)) {
    vtl::record_call("ERR_load_strings");
    if (!str) {
        return;
    }
    auto* converted = new std::vector<ERR_STRING_DATA>;
    Tables& t = tables();
    {
        std::lock_guard<std::mutex> guard(t.mutex);
        for (v098::ERR_STRING_DATA* entry = str; entry->error != 0; ++entry) {
            entry->error |= pack098(static_cast<unsigned long>(lib), 0, 0);
            if (!entry->string) {
                continue;
            }
            const unsigned long e = entry->error;
            if (func098(e) != 0 && reason098(e) == 0) {
                t.functions[pack098(static_cast<unsigned long>(lib098(e)),
                                    static_cast<unsigned long>(func098(e)), 0)] = entry->string;
            } else {
                converted->push_back({from098(e & ~(0xfffUL << 12)), entry->string});
            }
        }
        converted->push_back({0, nullptr});
        t.registered.push_back(converted);
    }
    O3(ERR_load_strings)(lib, converted->data());
}

VTL_DEFINE(void, ERR_load_crypto_strings, (void)) {
    vtl::record_call("ERR_load_crypto_strings");
    O3(OPENSSL_init_crypto)(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

// OpenSSL 3 keeps its error texts until it is cleaned up at exit.
VTL_DEFINE(void, ERR_free_strings, (void)) {
    vtl::record_call("ERR_free_strings");
}

// Empties the calling thread's error queue; OpenSSL 3 releases the thread's
// error state itself when the thread ends.
VTL_DEFINE(void, ERR_remove_state, (unsigned long /*pid*/)) {
    vtl::record_call("ERR_remove_state");
    O3(ERR_clear_error)();
}

// A text the caller allocated (ERR_TXT_MALLOCED) was allocated with this
// library's memory functions: OpenSSL 3 gets its own copy and the caller's is
// released here.
VTL_DEFINE(void, ERR_set_error_data, (char* data, int flags)) {
    if (data && (flags & ERR_TXT_MALLOCED)) {
        char* copy = O3(CRYPTO_strdup)(data, __FILE__, __LINE__);
        vtl::mem_free(data);
        if (!copy) {
            return;
        }
        O3(ERR_set_error_data)(copy, flags);
        return;
    }
    O3(ERR_set_error_data)(data, flags);
}

VTL_DEFINE(void, ERR_add_error_data, (int num, ...)) {
    va_list args;
    va_start(args, num);
    O3(ERR_add_error_vdata)(num, args);
    va_end(args);
}
