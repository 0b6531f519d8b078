// Shared helpers of the platform tests.
#pragma once

#include <windows.h>
#include <travin_platform_ext.h>

#include <gtest/gtest.h>

#include "TempFolder.h"

#include <mutex>
#include <string>
#include <vector>

// Sets (or, with nullptr, removes) an environment entry for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();

private:
    std::string m_name;
    std::string m_old;
    bool m_had;
};

// Captures debug-output lines for the scope.
class CapturedDebugLines {
public:
    CapturedDebugLines();
    ~CapturedDebugLines();
    std::vector<std::string> lines() const;

private:
    static void sink(const char* line, void* context);
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    TravinDebugSink m_previous;
    void* m_previousContext;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
std::u16string u16(const char16_t* s);
