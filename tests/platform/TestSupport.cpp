#include "TestSupport.h"

#include <fstream>
#include <sstream>

#include <cstdlib>
#include <ftw.h>
#include <unistd.h>

TempFolder::TempFolder() {
    char pattern[] = "/tmp/travin_platform_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
}

TempFolder::~TempFolder() {
    if (!path_.empty()) {
        ::nftw(
            path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); },
            16, FTW_DEPTH | FTW_PHYS);
    }
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) {
        old_ = old;
    }
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

CapturedDebugLines::CapturedDebugLines() {
    previous_ = TravinSetDebugOutputSink(&CapturedDebugLines::sink, this, &previousContext_);
}

CapturedDebugLines::~CapturedDebugLines() {
    TravinSetDebugOutputSink(previous_, previousContext_, nullptr);
}

void CapturedDebugLines::sink(const char* line, void* context) {
    auto* self = static_cast<CapturedDebugLines*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.emplace_back(line);
}

std::vector<std::string> CapturedDebugLines::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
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
    return s == nullptr ? std::u16string() : std::u16string(s);
}
