/*
 * Turns failures of the crypto library and of its loader into exception texts. OpenSSLError stays
 * empty when thrown and drains the library's error queue only when what() is first called, so that
 * call belongs on the failing thread and before other code empties the queue. The loader
 * exceptions instead build their whole message in the constructor and need no working library.
 */
#include "OpenSSLErrors.h"

#include "CryptoWrapper.h"

#include <cstdio>

namespace {

// Stand-in for a queued code that the library has no reason text for.
void AppendReason(std::string& text, unsigned long code) {
    // A load that stopped at a missing name may leave this entry unbound.
    const char* reason = crypto_wrapper_is_bound(VtlCryptoIndex_ERR_reason_error_string)
                             ? ERR_reason_error_string(code)
                             : nullptr;
    if (reason != nullptr) {
        text += reason;
        return;
    }
    // Large enough for "error:", 16 hexadecimal digits of a 64-bit long and the NUL. Code 0x2A
    // gives "error:0000002A".
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "error:%08lX", code);
    text += fallback;
}

// The error queue can be read only once the library is bound.
unsigned long NextQueuedCode() {
    // Zero is also what an empty queue returns, so callers treat an unbound library as having
    // nothing queued.
    if (!crypto_wrapper_is_bound(VtlCryptoIndex_ERR_get_error)) {
        return 0;
    }
    return ERR_get_error();
}

// Appending a null pointer to a std::string is undefined, so null becomes an empty text.
const char* Text(const char* text) {
    return text != nullptr ? text : "";
}

} // namespace

// Each object deletes its own cache, so the string is duplicated, not shared. A copy made before
// the first what() has no text yet and will read the queue for itself.
OpenSSLError::OpenSSLError(const OpenSSLError& other)
    : DebuggableException(other),
      m_cache(other.m_cache != nullptr ? new std::string(*other.m_cache) : nullptr) {}

OpenSSLError::~OpenSSLError() {
    delete m_cache;
}

// Two queued reasons A and B give "A; B (ClassName)"; an empty queue gives the class name alone.
// Reading removes the codes from the queue, so the text is cached, and the returned pointer is
// valid as long as this object.
const char* OpenSSLError::what() const noexcept {
    try {
        if (m_cache == nullptr) {
            m_cache = new std::string;
        }
        // A non-empty cache marks the text as already built, since the queue could not supply it a
        // second time.
        if (!m_cache->empty()) {
            return m_cache->c_str();
        }
        const char* className = ExceptionClassNameText(*this);
        unsigned long code = NextQueuedCode();
        if (code == 0) {
            *m_cache = className;
            return m_cache->c_str();
        }
        AppendReason(*m_cache, code);
        while ((code = NextQueuedCode()) != 0) {
            *m_cache += "; ";
            AppendReason(*m_cache, code);
        }
        *m_cache += " (";
        *m_cache += className;
        *m_cache += ")";
        return m_cache->c_str();
    } catch (...) {
        // what() must not throw; without memory the class name has to do.
        return ExceptionClassNameText(*this);
    }
}

// Delegation lets the joined message live in a temporary until the private constructor has passed
// its begin and end to ExceptionPL.
Crypto_wrapper_load_library_Failed::Crypto_wrapper_load_library_Failed(const char* libraryPath,
                                                                       const char* reason)
    : Crypto_wrapper_load_library_Failed(std::string("Dynamic library failed to load (") +
                                         Text(libraryPath) + "): " + Text(reason)) {}

Crypto_wrapper_load_library_Failed::Crypto_wrapper_load_library_Failed(const std::string& message)
    : ExceptionPL(message.data(), message.data() + message.size()) {}

// The extra 0 selects the private constructor that takes the finished message.
Crypto_wrapper_unload_library_Failed::Crypto_wrapper_unload_library_Failed(const char* libraryPath)
    : Crypto_wrapper_unload_library_Failed(
          std::string("Failed to unload dynamic library '") + Text(libraryPath) + "'.", 0) {}

Crypto_wrapper_unload_library_Failed::Crypto_wrapper_unload_library_Failed(
    const std::string& message, int)
    : ExceptionPL(message.data(), message.data() + message.size()) {}

Crypto_wrapper_load_function_Failed::Crypto_wrapper_load_function_Failed(const char* functionName,
                                                                         const char* libraryPath)
    : Crypto_wrapper_load_function_Failed(std::string("Failed to load crypto function '") +
                                              Text(functionName) + "' from library '" +
                                              Text(libraryPath) + "'.",
                                          functionName) {}

// Copies only the pointer to the name, so the text it points to must outlive every copy of the
// exception.
Crypto_wrapper_load_function_Failed::Crypto_wrapper_load_function_Failed(
    const Crypto_wrapper_load_function_Failed& other)
    : ExceptionPL(other), function_name(other.function_name) {}

Crypto_wrapper_load_function_Failed::Crypto_wrapper_load_function_Failed(const std::string& message,
                                                                         const char* functionName)
    : ExceptionPL(message.data(), message.data() + message.size()), function_name(functionName) {}
