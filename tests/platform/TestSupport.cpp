/*
 * Implements scoped changes to process-wide state, and small file and string helpers. The
 * constructors save the current environment entry or debug sink and the destructors put it back,
 * so overlapping scopes must end in reverse order.
 */
#include "TestSupport.h"

#include <fstream>
#include <sstream>

#include <cstdlib>
#include <ftw.h>
#include <unistd.h>

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
    const char* old = std::getenv(name);
    // Keeps an unset entry apart from an empty one, so the destructor knows whether to restore or
    // remove it.
    m_had = old != nullptr;
    if (m_had) {
        m_old = old;
    }
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (m_had) {
        ::setenv(m_name.c_str(), m_old.c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

CapturedDebugLines::CapturedDebugLines() {
    m_previous = TravinSetDebugOutputSink(&CapturedDebugLines::sink, this, &m_previousContext);
}

CapturedDebugLines::~CapturedDebugLines() {
    TravinSetDebugOutputSink(m_previous, m_previousContext, nullptr);
}

void CapturedDebugLines::sink(const char* line, void* context) {
    auto* self = static_cast<CapturedDebugLines*>(context);
    // Lines may arrive from other threads while lines() copies the vector.
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_lines.emplace_back(line);
}

std::vector<std::string> CapturedDebugLines::lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::u16string u16(const char16_t* s) {
    // Maps null to an empty string, since constructing from null is undefined.
    return s == nullptr ? std::u16string() : std::u16string(s);
}
