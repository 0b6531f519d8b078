#pragma once

#include "DebuggableException.h"

// An exception that owns a private copy of its message.
class ExceptionPL : public DebuggableException {
public:
    explicit ExceptionPL(const char* message);
    ExceptionPL(const char* first, const char* last);
    ExceptionPL(const ExceptionPL& other);
    ExceptionPL& operator=(const ExceptionPL&) = delete;
    ~ExceptionPL() override;

    const char* what() const noexcept override;

private:
    char* m_message;
};
