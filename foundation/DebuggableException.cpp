/*
 * Turns the dynamic class of an exception into a text that outlives the exception. A request first
 * searches a list shared by all threads; on a miss it forms the text and links a new node at the
 * head with a compare-and-exchange, so no lock is needed. Published nodes are never changed or
 * freed, which keeps every returned pointer valid.
 */
#include "DebuggableException.h"

#include <atomic>
#include <cstdlib>
#include <cxxabi.h>
#include <string>
#include <typeinfo>

namespace {

struct ClassNameNode {
    const std::type_info* type;
    std::string text;
    ClassNameNode* next;
};

// Formed texts, one node per class; nodes are only ever added.
std::atomic<ClassNameNode*> g_classNames{nullptr};

const ClassNameNode* FindClassName(ClassNameNode* head, const std::type_info& type) noexcept {
    for (const ClassNameNode* node = head; node != nullptr; node = node->next) {
        if (*node->type == type) {
            return node;
        }
    }
    return nullptr;
}

std::string FormClassNameText(const std::type_info& type) {
    std::string text = "class ";
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status == 0 && demangled != nullptr) {
        text += demangled;
    } else {
        text += type.name();
    }
    // The demangler allocates with malloc, so free is the match; after a failure the pointer is
    // null, which free accepts.
    std::free(demangled);
    return text;
}

} // namespace

const char* ExceptionClassNameText(const std::exception& object) noexcept {
    const std::type_info& type = typeid(object);
    ClassNameNode* head = g_classNames.load(std::memory_order_acquire);
    if (const ClassNameNode* found = FindClassName(head, type)) {
        return found->text.c_str();
    }
    ClassNameNode* node = nullptr;
    try {
        node = new ClassNameNode{&type, FormClassNameText(type), nullptr};
    } catch (...) {
        // The function is noexcept, so when memory runs out the raw type name serves, without the
        // "class " prefix.
        return type.name();
    }
    for (;;) {
        node->next = head;
        // On failure the exchange loads the current head into head, so the search below and the
        // next attempt both see the newer list.
        if (g_classNames.compare_exchange_weak(head, node, std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
            return node->text.c_str();
        }
        // Another thread added a class meanwhile; it may be this one.
        if (const ClassNameNode* found = FindClassName(head, type)) {
            // This node was never published, so no other thread can hold its text.
            delete node;
            return found->text.c_str();
        }
    }
}

const char* DebuggableException::what() const noexcept {
    return ExceptionClassNameText(*this);
}
