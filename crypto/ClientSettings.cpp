/*
 * Reads string settings from HKEY_LOCAL_MACHINE in the Windows registry. Each getter passes its
 * fixed key and value name to ReadLocalMachineString, which opens the key, queries the value and
 * turns a failure of either step into an empty string. Callers therefore cannot tell a missing
 * value from an empty one.
 */
#include "ClientSettings.h"

#include <utility>
#include <vector>

LONG OpenRegistryKey(HKEY root, const std::string& subKey, AutoHKEY& handle, REGSAM access) {
    AutoHKEY opened;
    const LONG status = RegOpenKeyExA(root, subKey.c_str(), 0, access, opened.put());
    if (status != ERROR_SUCCESS) {
        return status;
    }
    handle = std::move(opened);
    return ERROR_SUCCESS;
}

LONG QueryRegistryString(HKEY key, const std::string& valueName, std::string& output) {
    DWORD type = 0;
    DWORD size = 0;
    // With a null buffer this call only reports the type and the size in bytes, which sizes the
    // buffer for the second call.
    LONG status = RegQueryValueExA(key, valueName.c_str(), nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    std::vector<BYTE> data(size, 0);
    status = RegQueryValueExA(key, valueName.c_str(), nullptr, &type,
                              data.empty() ? nullptr : data.data(), &size);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // Another type leaves output untouched but still gives ERROR_SUCCESS.
    if (type == REG_SZ) {
        DWORD length = size < data.size() ? size : static_cast<DWORD>(data.size());
        // Stored strings need not end in NUL: "abc" with its NUL has size 4 and gives length 3,
        // without it size 3 stays 3.
        if (length > 0 && data[length - 1] == 0) {
            --length;
        }
        output.assign(reinterpret_cast<const char*>(data.data()), length);
    }
    return ERROR_SUCCESS;
}

std::string ReadLocalMachineString(const std::string& keyPath, const std::string& valueName) {
    AutoHKEY key;
    if (OpenRegistryKey(HKEY_LOCAL_MACHINE, keyPath, key, KEY_READ) != ERROR_SUCCESS) {
        return std::string();
    }
    std::string value;
    if (QueryRegistryString(key.get(), valueName, value) != ERROR_SUCCESS) {
        return std::string();
    }
    return value;
}

std::string GetQuellonClientFolder() {
    return ReadLocalMachineString(kQuellonClientKey, kQuellonClientFolderValue);
}

std::string GetPrivateKeyPath() {
    return ReadLocalMachineString(kEncryptionControlKey, kPrivateKeyPathValue);
}

std::string GetCertificatePath() {
    return ReadLocalMachineString(kEncryptionControlKey, kCertificatePathValue);
}

std::string GetKeyPassPhraseFile() {
    return ReadLocalMachineString(kEncryptionControlKey, kKeyPassPhraseFileValue);
}
