#pragma once

#include <ClientSettingNames.h>
#include <Win32Handles.h>

#include <windows.h>

#include <string>

// Opens root\subKey. On success the handle's previous key is closed and the
// new one takes its place; on failure the handle is left as it was.
LONG OpenRegistryKey(HKEY root, const std::string& subKey, AutoHKEY& handle, REGSAM access);

// Reads a string value. The output is written only on success and only for a
// REG_SZ value, with exactly one trailing NUL byte dropped.
LONG QueryRegistryString(HKEY key, const std::string& valueName, std::string& output);

// The REG_SZ value under HKEY_LOCAL_MACHINE\keyPath, empty on any failure.
std::string ReadLocalMachineString(const std::string& keyPath, const std::string& valueName);

// Client settings, read afresh at each call; empty when absent.
std::string GetQuellonClientFolder();
std::string GetPrivateKeyPath();
std::string GetCertificatePath();
std::string GetKeyPassPhraseFile();
