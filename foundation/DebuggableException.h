#pragma once

#include <exception>

namespace WindowsPlatform {

// Marks a class as one of our own exceptions. Holds nothing.
class ExceptionDebuggingInfo {};

} // namespace WindowsPlatform

// Base of our exceptions that carry no text of their own: what() names the
// object's most-derived class, "class " followed by its qualified name.
class DebuggableException : public std::exception, public WindowsPlatform::ExceptionDebuggingInfo {
public:
    DebuggableException() noexcept = default;
    DebuggableException(const DebuggableException& other) noexcept = default;
    DebuggableException& operator=(const DebuggableException&) = delete;
    ~DebuggableException() override = default;

    const char* what() const noexcept override;
};

// "class " followed by the qualified name of the dynamic class of an
// exception. The text is formed once per class and shared by every object.
const char* ExceptionClassNameText(const std::exception& object) noexcept;
