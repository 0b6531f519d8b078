#pragma once

// AutoHandle: owns one resource, or nothing. It cannot be copied by accident;
// ownership moves, and the source is left empty. What it holds is released
// when the handle is destroyed or reset; an empty handle releases nothing.
//
// A traits class describes the resource:
//
//     struct WidgetTraits {
//         using value_type = Widget*;                    // what the handle holds
//         static value_type invalid() noexcept;          // "nothing"
//         static void close(value_type& v) noexcept;     // releases a valid value
//         // Optional, for reference-counted objects (enables copy()/copyOf()):
//         static void addReference(value_type v) noexcept;
//         // Optional, where value_type has no != (a struct such as VARIANT):
//         static bool valid(const value_type& v) noexcept;
//     };
//     using AutoWidget = AutoHandle<WidgetTraits>;
//
// For a pointer with a plain release function the traits are ready-made:
//     using AutoWidget = AutoPointer<Widget, FreeWidget>;
// Other ready-made traits: Win32Handles.h (HKEY, BSTR, VARIANT, HANDLE, HLOCAL) and
// FileDescriptor.h (POSIX file descriptors).
//
// Use:
//     AutoWidget w(CreateWidget());   // owns what CreateWidget returned
//     if (!w) { ... }                 // holds nothing
//     UseWidget(w.get());             // borrows; w still owns it
//     OpenWidget("name", w.put());    // out-parameter: the old value is released first
//     GiveAway(w.release());          // the receiver owns it now; w is empty
//     w.reset(CreateWidget());        // releases the old value, owns the new one
//     AutoWidget second = w.copy();   // one more reference (reference-counted only)
//     AutoWidget third = AutoWidget::copyOf(borrowed); // a reference of a borrowed object

#include <type_traits>
#include <utility>

namespace handle_detail {

template <typename Traits, typename = void> struct HasValid : std::false_type {};
template <typename Traits>
struct HasValid<Traits, std::void_t<decltype(Traits::valid(
                            std::declval<const typename Traits::value_type&>()))>>
    : std::true_type {};

template <typename Traits, typename = void> struct HasAddReference : std::false_type {};
template <typename Traits>
struct HasAddReference<Traits, std::void_t<decltype(Traits::addReference(
                                   std::declval<typename Traits::value_type>()))>>
    : std::true_type {};

} // namespace handle_detail

template <typename Traits> class AutoHandle {
public:
    using value_type = typename Traits::value_type;
    using traits_type = Traits;

    AutoHandle() noexcept : m_value(Traits::invalid()) {}
    explicit AutoHandle(value_type value) noexcept : m_value(std::move(value)) {}
    AutoHandle(AutoHandle&& other) noexcept : m_value(other.release()) {}
    AutoHandle& operator=(AutoHandle&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    AutoHandle(const AutoHandle&) = delete;
    AutoHandle& operator=(const AutoHandle&) = delete;
    ~AutoHandle() { reset(); }

    // Borrows the value; the handle keeps owning it.
    const value_type& get() const noexcept { return m_value; }
    explicit operator bool() const noexcept { return isValid(m_value); }

    // Gives up ownership: the caller now owns the value.
    value_type release() noexcept {
        value_type value = std::move(m_value);
        m_value = Traits::invalid();
        return value;
    }

    // Releases what is held and takes value.
    void reset(value_type value = Traits::invalid()) noexcept {
        value_type old = std::move(m_value);
        m_value = std::move(value);
        if (isValid(old)) {
            Traits::close(old);
        }
    }

    // For a function that returns a new value through a pointer: releases what
    // is held and hands out the (empty) storage.
    value_type* put() noexcept {
        reset();
        return &m_value;
    }

    // A second handle on the same object, holding a reference of its own.
    template <typename T = Traits,
              typename = std::enable_if_t<handle_detail::HasAddReference<T>::value>>
    AutoHandle copy() const noexcept {
        return copyOf(m_value);
    }

    // A handle holding a new reference of an object borrowed from elsewhere.
    template <typename T = Traits,
              typename = std::enable_if_t<handle_detail::HasAddReference<T>::value>>
    static AutoHandle copyOf(value_type value) noexcept {
        if (isValid(value)) {
            Traits::addReference(value);
        }
        return AutoHandle(value);
    }

    static bool isValid(const value_type& value) noexcept {
        if constexpr (handle_detail::HasValid<Traits>::value) {
            return Traits::valid(value);
        } else {
            return value != Traits::invalid();
        }
    }

private:
    value_type m_value;
};

// Traits of a pointer released by one function.
template <typename T, auto Release> struct PointerTraits {
    using value_type = T*;
    static value_type invalid() noexcept { return nullptr; }
    static void close(value_type& value) noexcept { Release(value); }
};

// Traits of a reference-counted pointer: Release drops one reference,
// AddReference takes one more.
template <typename T, auto Release, auto AddReference>
struct CountedPointerTraits : PointerTraits<T, Release> {
    static void addReference(T* value) noexcept { AddReference(value); }
};

template <typename T, auto Release> using AutoPointer = AutoHandle<PointerTraits<T, Release>>;
template <typename T, auto Release, auto AddReference>
using AutoCountedPointer = AutoHandle<CountedPointerTraits<T, Release, AddReference>>;
