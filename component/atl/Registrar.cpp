/*
 * Runs registry scripts in two passes: the whole text first has its %NAME% variables replaced,
 * then a recursive parser reads it token by token and changes the registry as it goes. Bad
 * variables are therefore found before the registry is touched, while a syntax error met later
 * leaves the earlier entries applied. Registering and unregistering walk the same grammar with one
 * shared read position, so each branch must consume exactly its own tokens, even when it has
 * nothing to change. The key helpers below return Win32 codes, which the parser turns into
 * HRESULTs.
 */
#include "Registrar.h"

#include <TextUtilities.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace travin {
namespace atl {

namespace {

// Limits the recursion of Keys and SkipBody, and with it the stack use: the body directly below a
// root is level 1, level 64 is accepted and level 65 is a syntax error.
const unsigned kMaxNesting = 64;

// The registry functions return their error code directly, so GetLastError is not consulted.
HRESULT FromWin32(LONG error) {
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(error));
}

// The quoted flag keeps data apart from syntax: 'val' or '{' in quotes can name a key, while the
// bare words are a keyword and a brace.
struct Token {
    std::string text;
    bool quoted = false;
    bool Is(const char* word) const { return !quoted && textutil::EqualsAsciiNoCase(text, word); }
    bool IsChar(char c) const { return !quoted && text.size() == 1 && text[0] == c; }
};

// Runs one preprocessed script, executing each entry as it is read.
class ScriptRunner {
public:
    ScriptRunner(const std::string& text, bool bRegister, bool perUser)
        : m_text(text), m_register(bRegister), m_perUser(perUser) {}

    HRESULT Run() {
        Token token;
        for (;;) {
            // Only here, between root blocks, is the end of the text a normal finish. Inside a
            // block NextRequired turns it into an error.
            HRESULT hr = Next(token);
            if (hr == S_FALSE)
                return S_OK; // end of script
            if (FAILED(hr))
                return hr;
            HKEY root = nullptr;
            bool classesRoot = false;
            if (token.Is("HKCR") || token.Is("HKEY_CLASSES_ROOT"))
                classesRoot = true;
            else if (token.Is("HKCU") || token.Is("HKEY_CURRENT_USER"))
                root = HKEY_CURRENT_USER;
            else if (token.Is("HKLM") || token.Is("HKEY_LOCAL_MACHINE"))
                root = HKEY_LOCAL_MACHINE;
            else if (token.Is("HKU") || token.Is("HKEY_USERS"))
                root = HKEY_USERS;
            else
                return DISP_E_EXCEPTION;
            // At the end of the text Next gives S_FALSE, which passes this test, but the token is
            // then empty and the brace check below refuses it.
            if (FAILED(hr = Next(token)))
                return hr;
            if (!token.IsChar('{'))
                return DISP_E_EXCEPTION;

            // Declared inside the loop so that the opened classes key lives until Keys has
            // finished with root, which is only borrowed from it.
            ClassesRoot classes;
            bool recover = false;
            if (classesRoot) {
                LONG res = classes.Open(m_perUser, m_register);
                if (res != ERROR_SUCCESS) {
                    if (m_register)
                        return FromWin32(res);
                    recover = true; // nothing of ours can be below a missing root
                }
                root = classes.get();
            }
            if (FAILED(hr = Keys(root, recover, 1)))
                return hr;
        }
    }

private:
    // S_OK with a token, S_FALSE at the end, DISP_E_EXCEPTION on bad syntax.
    HRESULT Next(Token& token) {
        token.text.clear();
        token.quoted = false;
        while (m_pos < m_text.size() && IsSpace(m_text[m_pos]))
            ++m_pos;
        if (m_pos >= m_text.size())
            return S_FALSE;
        if (m_text[m_pos] == '\'') {
            token.quoted = true;
            ++m_pos;
            for (;;) {
                if (m_pos >= m_text.size())
                    return DISP_E_EXCEPTION; // unterminated text
                char c = m_text[m_pos++];
                if (c == '\'') {
                    // A doubled apostrophe stands for one in the data: 'it''s' gives it's, and ''
                    // alone gives an empty quoted token.
                    if (m_pos < m_text.size() && m_text[m_pos] == '\'') {
                        token.text += '\'';
                        ++m_pos;
                        continue;
                    }
                    return S_OK;
                }
                token.text += c;
            }
        }
        // A bare word ends only at white space, so braces and '=' have to stand apart: "Key {" is
        // two tokens, "Key{" is one. This is also what lets a braced GUID be a key name without
        // quotes.
        while (m_pos < m_text.size() && !IsSpace(m_text[m_pos]))
            token.text += m_text[m_pos++];
        return S_OK;
    }

    HRESULT NextRequired(Token& token) {
        HRESULT hr = Next(token);
        return hr == S_FALSE ? DISP_E_EXCEPTION : hr;
    }

    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // The entries of one key up to and including its closing brace.
    HRESULT Keys(HKEY parent, bool recover, unsigned depth) {
        if (depth > kMaxNesting)
            return DISP_E_EXCEPTION;
        Token token;
        HRESULT hr;
        for (;;) {
            if (FAILED(hr = NextRequired(token)))
                return hr;
            if (token.IsChar('}'))
                return S_OK;

            bool removable = true;
            bool forceRemove = false;
            bool deleteKey = false;
            // When unregistering, the two words act alike, removing the key with its whole
            // subtree. They differ when registering: ForceRemove creates the key afresh after
            // clearing it, Delete leaves it gone.
            if (token.Is("ForceRemove") || token.Is("Delete")) {
                forceRemove = true;
                deleteKey = token.Is("Delete");
                if (FAILED(hr = NextRequired(token)))
                    return hr;
            } else if (token.Is("NoRemove")) {
                // Matters only when unregistering, where the key or value stays. Entries below a
                // NoRemove key are still removed by their own rules.
                removable = false;
                if (FAILED(hr = NextRequired(token)))
                    return hr;
            }
            // Refuses bare punctuation where a name is due, also after a prefix word; a quoted
            // brace passes as a name.
            if (token.IsChar('{') || token.IsChar('}') || token.IsChar('='))
                return DISP_E_EXCEPTION;

            if (token.Is("val")) {
                if (FAILED(hr = Value(parent, recover, removable)))
                    return hr;
                continue;
            }
            // An empty name would open the parent itself. A path such as A\B would hide the level
            // A from the removal, which works on one key at a time.
            if (token.text.empty() || token.text.find('\\') != std::string::npos)
                return DISP_E_EXCEPTION; // one key at a time
            if (m_register) {
                if (FAILED(hr = RegisterKey(parent, token.text, forceRemove, deleteKey, depth)))
                    return hr;
            } else {
                if (FAILED(hr = UnregisterKey(parent, token.text, recover, removable, forceRemove,
                                              depth)))
                    return hr;
            }
        }
    }

    // val NAME = TYPE 'DATA'
    HRESULT Value(HKEY parent, bool recover, bool removable) {
        Token name;
        Token token;
        HRESULT hr;
        if (FAILED(hr = NextRequired(name)))
            return hr;
        if (FAILED(hr = NextRequired(token)))
            return hr;
        if (!token.IsChar('='))
            return DISP_E_EXCEPTION;
        if (m_register)
            return Assign(parent, name.text.c_str());
        // The data has to be read even though it is not used, or its tokens would be taken for the
        // next entry. Only the type letter and the form are checked, not the digits.
        if (FAILED(hr = SkipTypedData()))
            return hr;
        if (!recover && removable) {
            LONG res = RegDeleteValueA(parent, name.text.c_str());
            (void)res; // a value that is already gone is no failure
        }
        return S_OK;
    }

    HRESULT RegisterKey(HKEY parent, const std::string& name, bool forceRemove, bool deleteKey,
                        unsigned depth) {
        HRESULT hr;
        // The old subtree goes before the key is created, so no stale values or subkeys survive a
        // new registration. A key that was not there is fine.
        if (forceRemove) {
            LONG res = RecurseDeleteKey(parent, name.c_str());
            if (res != ERROR_SUCCESS && res != ERROR_FILE_NOT_FOUND)
                return FromWin32(res);
        }
        Token token;
        if (deleteKey) {
            // Delete: the key goes, and whatever the script says of it is skipped.
            if (FAILED(hr = Peek(token)))
                return hr;
            // Peek gives S_FALSE and an empty token at the end of the text, so both the result and
            // the token are tested before Next consumes anything.
            if (hr == S_OK && token.IsChar('=')) {
                Next(token);
                if (FAILED(hr = SkipTypedData()))
                    return hr;
                if (FAILED(hr = Peek(token)))
                    return hr;
            }
            if (hr == S_OK && token.IsChar('{')) {
                Next(token);
                return SkipBody(depth + 1);
            }
            return S_OK;
        }
        AutoHKEY key;
        // An existing key is opened and keeps its other contents; only ForceRemove clears it
        // first.
        LONG res = CreateKey(parent, name.c_str(), key);
        if (res != ERROR_SUCCESS)
            return FromWin32(res);
        if (FAILED(hr = Peek(token)))
            return hr;
        if (hr == S_OK && token.IsChar('=')) {
            Next(token);
            // A null name sets the default value, so Key = s 'Text' stores Text as the default
            // value of Key.
            if (FAILED(hr = Assign(key.get(), nullptr)))
                return hr;
            if (FAILED(hr = Peek(token)))
                return hr;
        }
        if (hr == S_OK && token.IsChar('{')) {
            Next(token);
            return Keys(key.get(), false, depth + 1);
        }
        return S_OK;
    }

    // ForceRemove keys go with everything below them; other keys go once
    // their script entries are gone and nothing else is left below them.
    HRESULT UnregisterKey(HKEY parent, const std::string& name, bool recover, bool removable,
                          bool forceRemove, unsigned depth) {
        AutoHKEY key;
        // Once a key is missing, everything below it is missing too, so the flag is handed down to
        // the whole body. The caller's own recover stays as it was for the sibling keys.
        bool childRecover = recover;
        if (!recover && OpenKey(parent, name.c_str(), KEY_READ | KEY_WRITE, key) != ERROR_SUCCESS)
            childRecover = true; // the key is not there: only read on
        Token token;
        HRESULT hr;
        if (FAILED(hr = Peek(token)))
            return hr;
        if (hr == S_OK && token.IsChar('=')) {
            Next(token);
            if (FAILED(hr = SkipTypedData()))
                return hr;
            if (FAILED(hr = Peek(token)))
                return hr;
        }
        if (hr == S_OK && token.IsChar('{')) {
            Next(token);
            // Children go before their parent. For A { B { } } B is deleted first, and A follows
            // only if the check below finds no other subkey in it.
            if (FAILED(hr = Keys(childRecover ? nullptr : key.get(), childRecover, depth + 1)))
                return hr;
        }
        if (childRecover || !removable)
            return S_OK;
        LONG res;
        if (forceRemove) {
            key.reset();
            res = RecurseDeleteKey(parent, name.c_str());
        } else {
            // A registry key name has at most 255 characters, which leaves room for the
            // terminating zero. Looking at index 0 is enough, as one remaining subkey already
            // keeps the key.
            char child[256];
            DWORD size = sizeof(child);
            bool hasChildren = RegEnumKeyExA(key.get(), 0, child, &size, nullptr, nullptr, nullptr,
                                             nullptr) == ERROR_SUCCESS;
            // The handle is closed before the deletion, since a deleted key lingers until its last
            // handle is closed.
            key.reset();
            if (hasChildren)
                return S_OK; // someone else's keys are below it
            // Values left in the key do not hold it back; they are deleted with it.
            res = RegDeleteKeyA(parent, name.c_str());
        }
        if (res != ERROR_SUCCESS && res != ERROR_FILE_NOT_FOUND)
            return FromWin32(res);
        return S_OK;
    }

    // Looks at the next token without consuming it. An '=' or '{' after a key name is optional,
    // and anything else belongs to the next entry, so it must stay unread for Keys.
    HRESULT Peek(Token& token) {
        size_t saved = m_pos;
        HRESULT hr = Next(token);
        m_pos = saved;
        return hr;
    }

    // After '=': TYPE 'DATA'.
    HRESULT ReadTypedData(char& type, std::string& data) {
        Token token;
        HRESULT hr;
        if (FAILED(hr = NextRequired(token)))
            return hr;
        if (token.quoted || token.text.size() != 1)
            return DISP_E_EXCEPTION;
        // The type letter is accepted in either case: s for text, d for a 32-bit number, b for
        // bytes in hexadecimal.
        type = textutil::AsciiLower(token.text[0]);
        if (type != 's' && type != 'd' && type != 'b')
            return DISP_E_EXCEPTION;
        if (FAILED(hr = NextRequired(token)))
            return hr;
        if (token.IsChar('{') || token.IsChar('}') || token.IsChar('='))
            return DISP_E_EXCEPTION;
        data = token.text;
        return S_OK;
    }

    HRESULT SkipTypedData() {
        char type;
        std::string data;
        return ReadTypedData(type, data);
    }

    // Sets value name (null: the key's default value) from TYPE 'DATA'.
    HRESULT Assign(HKEY key, const char* name) {
        char type;
        std::string data;
        HRESULT hr = ReadTypedData(type, data);
        if (FAILED(hr))
            return hr;
        LONG res;
        if (type == 's') {
            // The size includes the terminating zero, as REG_SZ data is expected to carry it:
            // "abc" is stored with 4 bytes.
            res = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                 static_cast<DWORD>(data.size() + 1));
        } else if (type == 'd') {
            DWORD value;
            if (!ParseDword(data, value))
                return DISP_E_EXCEPTION;
            res = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                 sizeof(value));
        } else {
            std::vector<BYTE> bytes;
            if (!ParseHex(data, bytes))
                return DISP_E_EXCEPTION;
            res = RegSetValueExA(key, name, 0, REG_BINARY, bytes.empty() ? nullptr : bytes.data(),
                                 static_cast<DWORD>(bytes.size()));
        }
        return FromWin32(res);
    }

    static bool ParseDword(const std::string& text, DWORD& value) {
        unsigned long long v = 0;
        size_t i = 0;
        unsigned base = 10;
        // A prefix counts only with something behind it. "0x1F" gives 1 and then 1 * 16 + 15 = 31;
        // a bare "0x" is read as decimal and fails at the x.
        if (text.size() > 2 && text[0] == '0' && textutil::AsciiLower(text[1]) == 'x') {
            base = 16;
            i = 2;
        }
        if (i >= text.size())
            return false;
        for (; i < text.size(); ++i) {
            int d = textutil::HexDigitValue(text[i]);
            if (d < 0 || static_cast<unsigned>(d) >= base)
                return false;
            v = v * base + static_cast<unsigned>(d);
            // Checked after each digit, so v stays within 32 bits before the next multiplication
            // and the 64-bit sum cannot wrap. 4294967295 is accepted, 4294967296 is refused.
            if (v > 0xffffffffull)
                return false;
        }
        value = static_cast<DWORD>(v);
        return true;
    }

    // Two digits make one byte, the high half first: "0aff" gives 0x0a and 0xff. Empty text
    // succeeds with no bytes, and an odd number of digits fails.
    static bool ParseHex(const std::string& text, std::vector<BYTE>& bytes) {
        if (text.size() % 2 != 0)
            return false;
        for (size_t i = 0; i < text.size(); i += 2) {
            int hi = textutil::HexDigitValue(text[i]);
            int lo = textutil::HexDigitValue(text[i + 1]);
            if (hi < 0 || lo < 0)
                return false;
            bytes.push_back(static_cast<BYTE>(hi * 16 + lo));
        }
        return true;
    }

    // After the '{' of a deleted key: up to and including its '}'.
    HRESULT SkipBody(unsigned depth) {
        if (depth > kMaxNesting)
            return DISP_E_EXCEPTION;
        Token token;
        HRESULT hr;
        for (;;) {
            if (FAILED(hr = NextRequired(token)))
                return hr;
            if (token.IsChar('}'))
                return S_OK;
            // Nested bodies are skipped by recursion so that their closing braces are not taken
            // for this one's. Quoted braces are data and do not count.
            if (token.IsChar('{') && FAILED(hr = SkipBody(depth + 1)))
                return hr;
        }
    }

    // A reference, so the preprocessed text has to outlive the runner; Registrar::Run keeps both
    // in the same scope.
    const std::string& m_text;
    size_t m_pos = 0;
    bool m_register;
    bool m_perUser;
};

} // namespace

LONG OpenKey(HKEY parent, const char* name, REGSAM access, AutoHKEY& key) noexcept {
    return RegOpenKeyExA(parent, name, 0, access, key.put());
}

LONG CreateKey(HKEY parent, const char* name, AutoHKEY& key, REGSAM access) noexcept {
    return RegCreateKeyExA(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                           key.put(), nullptr);
}

// Deletes the deepest keys first, because RegDeleteKeyA refuses a key that still has subkeys. A
// missing key gives ERROR_FILE_NOT_FOUND, which the callers here accept.
LONG RecurseDeleteKey(HKEY parent, const char* name) noexcept {
    std::vector<std::string> children;
    {
        AutoHKEY key;
        LONG res = OpenKey(parent, name, KEY_READ | KEY_WRITE, key);
        if (res != ERROR_SUCCESS)
            return res;
        try {
            // The names are collected before anything is deleted, since removing a subkey during
            // the enumeration would shift the indexes and skip others.
            for (DWORD index = 0;; ++index) {
                char child[256];
                DWORD size = sizeof(child);
                res = RegEnumKeyExA(key.get(), index, child, &size, nullptr, nullptr, nullptr,
                                    nullptr);
                if (res == ERROR_NO_MORE_ITEMS)
                    break;
                if (res != ERROR_SUCCESS)
                    return res;
                // On success size holds the name's length without the terminating zero.
                children.emplace_back(child, size);
            }
        } catch (const std::bad_alloc&) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        for (const std::string& child : children) {
            res = RecurseDeleteKey(key.get(), child.c_str());
            if (res != ERROR_SUCCESS && res != ERROR_FILE_NOT_FOUND)
                return res;
        }
    }
    return RegDeleteKeyA(parent, name);
}

LONG ClassesRoot::Open(bool perUser, bool create) noexcept {
    if (!perUser) {
        m_root = HKEY_CLASSES_ROOT;
        return ERROR_SUCCESS;
    }
    // Unregistering only opens the key, so it does not create a classes key just to find it empty.
    // On failure m_root is left unset by this call.
    LONG res = create ? CreateKey(HKEY_CURRENT_USER, "Software\\Classes", m_userClasses)
                      : OpenKey(HKEY_CURRENT_USER, "Software\\Classes", KEY_READ | KEY_WRITE,
                                m_userClasses);
    if (res == ERROR_SUCCESS)
        m_root = m_userClasses.get();
    return res;
}

void Registrar::AddReplacement(const std::string& name, const std::string& value) {
    // Names are compared without regard to ASCII case, as in Preprocess, so adding a name again in
    // another case replaces its value.
    for (auto& variable : m_variables) {
        if (textutil::EqualsAsciiNoCase(variable.first, name.c_str())) {
            variable.second = value;
            return;
        }
    }
    m_variables.emplace_back(name, value);
}

HRESULT Registrar::Preprocess(const std::string& script, std::string& out) const {
    out.clear();
    out.reserve(script.size());
    for (size_t i = 0; i < script.size(); ++i) {
        char c = script[i];
        if (c != '%') {
            out += c;
            continue;
        }
        size_t end = script.find('%', i + 1);
        if (end == std::string::npos)
            return DISP_E_EXCEPTION;
        // Two percent signs in a row give one: "50%%" becomes "50%". A single sign without a
        // partner is an error.
        if (end == i + 1) {
            out += '%';
        } else {
            std::string name = script.substr(i + 1, end - i - 1);
            const std::string* value = nullptr;
            for (const auto& variable : m_variables) {
                if (textutil::EqualsAsciiNoCase(variable.first, name.c_str())) {
                    value = &variable.second;
                    break;
                }
            }
            if (value == nullptr)
                return DISP_E_EXCEPTION; // a variable nobody supplied
            // The value is not searched for further variables, but the parser reads it as script
            // text. Inside a quoted string, its apostrophes therefore have to be doubled
            // beforehand.
            out += *value;
        }
        i = end;
    }
    return S_OK;
}

HRESULT Registrar::Run(const std::string& script, bool bRegister) noexcept {
    // The function is noexcept, so running out of memory in the strings or vectors has to become
    // an HRESULT here instead of ending the process.
    try {
        std::string text;
        HRESULT hr = Preprocess(script, text);
        if (FAILED(hr))
            return hr;
        ScriptRunner runner(text, bRegister, m_perUser);
        return runner.Run();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace atl
} // namespace travin
