// A fresh folder for a test, under $TMPDIR (/tmp when it is unset or empty),
// removed with everything in it at the end.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

class TempFolder {
public:
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/travin-test-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder in " + pattern);
        }
        m_path = buffer.data();
    }
    ~TempFolder() {
        ::nftw(
            m_path.c_str(),
            [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    // The path of `name` in the folder.
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    // Writes `content` to `name` in the folder; its path.
    std::string write(const std::string& name, const std::string& content) const {
        const std::string path = file(name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        return path;
    }

private:
    std::string m_path;
};
