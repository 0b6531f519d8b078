// The registrar: runs registration scripts (HKCR { NoRemove AppID { ... } })
// against the registry, in register or unregister mode.
#pragma once

#include <Win32Handles.h>

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace travin {
namespace atl {

// Open or create parent\name into key; the key it held before is closed.
LONG OpenKey(HKEY parent, const char* name, REGSAM access, AutoHKEY& key) noexcept;
LONG CreateKey(HKEY parent, const char* name, AutoHKEY& key,
               REGSAM access = KEY_READ | KEY_WRITE) noexcept;

// Deletes the key name below parent with every key and value below it.
// ERROR_FILE_NOT_FOUND when there is no such key.
LONG RecurseDeleteKey(HKEY parent, const char* name) noexcept;

// The key that stands for HKEY_CLASSES_ROOT: the root itself, or
// HKEY_CURRENT_USER\Software\Classes while registering per user.
class ClassesRoot {
public:
    // create: make HKEY_CURRENT_USER\Software\Classes when it is missing.
    LONG Open(bool perUser, bool create) noexcept;
    HKEY get() const noexcept { return m_root; }

private:
    AutoHKEY m_userClasses;
    HKEY m_root = nullptr;
};

class Registrar {
public:
    // Replacement variable; names are matched without regard to case.
    void AddReplacement(const std::string& name, const std::string& value);
    void ClearReplacements() { m_variables.clear(); }
    // HKEY_CLASSES_ROOT of the scripts goes to HKEY_CURRENT_USER\Software\Classes.
    void SetPerUser(bool perUser) { m_perUser = perUser; }

    HRESULT Register(const std::string& script) noexcept { return Run(script, true); }
    HRESULT Unregister(const std::string& script) noexcept { return Run(script, false); }

    // The script text with every %NAME% replaced and %% made %.
    HRESULT Preprocess(const std::string& script, std::string& out) const;

private:
    HRESULT Run(const std::string& script, bool bRegister) noexcept;

    std::vector<std::pair<std::string, std::string>> m_variables;
    bool m_perUser = false;
};

} // namespace atl
} // namespace travin
