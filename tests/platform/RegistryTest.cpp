// The registry calls over the REGEDIT4 file store.
#include <winreg.h>
#include <travin_platform_ext.h>

#include "TestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// Exercises the registry functions end to end against a text file in a temporary folder, checking
// both what the calls return and what the file holds. The fixture points an environment variable
// at that file before a test body runs, so the calls made there read and write it without being
// passed a path. Its helpers layer on each other: setString goes through create, and queryString
// goes through query, each opening and closing its own key. Tests either build state through the
// calls and inspect the raw text, or write raw text first and read it back through the calls.
class Registry : public ::testing::Test {
protected:
    // m_store is built from m_folder, and m_env takes a pointer into m_store, so this works only
    // because the members are declared in that same order.
    Registry()
        : m_store(m_folder.path() + "/registry.reg"),
          m_env("TRAVINUTILITY_REGISTRY", m_store.c_str()) {}

    // Opens the key or makes it, along with any missing parents, since tests pass deep paths to an
    // empty store. The caller owns the handle and must close it.
    HKEY create(HKEY root, const char* path) {
        HKEY key = nullptr;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. On failure the caller gets the null handle set above.
        EXPECT_EQ(
            RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        return key;
    }

    // Stores the text as REG_SZ with its terminator counted in the length, so "y" becomes two
    // bytes. A null name addresses the default value.
    void setString(HKEY root, const char* path, const char* name, const char* value) {
        HKEY key = create(root, path);
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                 static_cast<DWORD>(std::strlen(value) + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // The bytes and type of a value, or the status code.
    LONG query(HKEY root, const char* path, const char* name, std::vector<BYTE>& data,
               DWORD& type) {
        // Each query opens the key afresh by path, so a result never depends on a handle left over
        // from the write.
        HKEY key = nullptr;
        LONG rc = RegOpenKeyExA(root, path, 0, KEY_READ, &key);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        DWORD size = 0;
        // Passing no buffer asks only for the type and the size in bytes, and the second call then
        // fetches the data into a buffer of exactly that size.
        rc = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
        if (rc == ERROR_SUCCESS) {
            // The 0xCC fill makes bytes that the call reports but does not write stand out, where
            // zeros could pass for a terminator. For an empty value the vector has no storage to
            // offer, and the second call amounts to another size query.
            data.assign(size, 0xCC);
            rc = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
            data.resize(size);
        }
        RegCloseKey(key);
        return rc;
    }

    std::string queryString(HKEY root, const char* path, const char* name) {
        std::vector<BYTE> data;
        DWORD type = 0;
        if (query(root, path, name, data, type) != ERROR_SUCCESS || type != REG_SZ) {
            return "<none>";
        }
        return std::string(data.begin(), data.end());
    }

    // Declaration order matters here: C++ initialises members in this order whatever the
    // constructor's list says, and destroys them in reverse, so the string outlives the ScopedEnv
    // that was given its pointer.
    TempFolder m_folder;
    std::string m_store;
    ScopedEnv m_env;
};

// One row of the round-trip table. The data is a std::string so that its length is explicit and it
// can hold NUL bytes or nothing at all.
struct TypedValue {
    const char* name;
    DWORD type;
    std::string bytes;
};

TEST_F(Registry, EveryTypeRoundTripsByteForByte) {
    // Holds each byte value from 0x00 to 0xFF once, so a byte mangled by the text encoding shows
    // up.
    std::string binary;
    for (int i = 0; i < 256; ++i) {
        binary += static_cast<char>(i);
    }
    // The rows favour data that a simple quoted or dword form cannot carry: strings with no
    // terminator, an inner NUL or a line break, a REG_DWORD of two bytes, and an unlisted type
    // number. Lengths count the terminator, so "%HOME%\bin" is 10 characters plus 1, or 11. The
    // row with the empty name is the key's default value.
    const std::vector<TypedValue> values = {
        {"Text", REG_SZ, std::string("C:\\Program Files\\\"Q\"\0", 21)},
        {"Utf8", REG_SZ, std::string("gr\xC3\xBC\xC3\x9F\0", 7)},
        {"NoTerminator", REG_SZ, "abc"},
        {"EmbeddedNul", REG_SZ, std::string("a\0b\0", 4)},
        {"EmptyData", REG_SZ, ""},
        {"LineBreak", REG_SZ, std::string("one\r\ntwo\0", 9)},
        {"Expand", REG_EXPAND_SZ, std::string("%HOME%\\bin\0", 11)},
        {"Multi", REG_MULTI_SZ, std::string("first\0second\0\0", 14)},
        {"Dword", REG_DWORD, std::string("\x2a\x00\x00\x80", 4)},
        {"ShortDword", REG_DWORD, std::string("\x01\x02", 2)},
        {"Binary", REG_BINARY, binary},
        {"Qword", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
        {"None", REG_NONE, ""},
        {"Custom", 0x12345, "xyz"},
        {"", REG_SZ, std::string("default\0", 8)},
        {"Name \"quoted\" \\ and = sign", REG_DWORD, std::string("\x07\0\0\0", 4)},
    };
    HKEY key = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\Types");
    // Everything is written before anything is read, so a value that overwrites or damages a
    // neighbour is caught as well.
    for (const TypedValue& v : values) {
        ASSERT_EQ(RegSetValueExA(key, v.name, 0, v.type,
                                 reinterpret_cast<const BYTE*>(v.bytes.data()),
                                 static_cast<DWORD>(v.bytes.size())),
                  ERROR_SUCCESS)
            << v.name;
    }
    RegCloseKey(key);
    for (const TypedValue& v : values) {
        std::vector<BYTE> data;
        DWORD type = 0;
        ASSERT_EQ(query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\Types", v.name, data, type),
                  ERROR_SUCCESS)
            << v.name;
        EXPECT_EQ(type, v.type) << v.name;
        EXPECT_EQ(std::string(data.begin(), data.end()), v.bytes) << v.name;
    }
}

TEST_F(Registry, StoreIsRegedit4Text) {
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\QuellonClient", "QuellonClientFolder",
              "C:\\Quellon");
    HKEY key = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\QuellonClient");
    const DWORD n = 42;
    // The four bytes of 42 must come out as the number 0000002a, not as a list of bytes in memory
    // order.
    ASSERT_EQ(RegSetValueExA(key, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4),
              ERROR_SUCCESS);
    // Three bytes without a terminator. The quoted form implies one, so this value has to be
    // written as hex(1) to keep its exact length.
    ASSERT_EQ(RegSetValueExA(key, "Raw", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3),
              ERROR_SUCCESS);
    // A null name means the default value, which the file spells as @. The length 5 covers "dflt"
    // and its terminator.
    ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("dflt"), 5),
              ERROR_SUCCESS);
    // REG_EXPAND_SZ has type number 2 and no quoted form, so it appears as hex(2), with the
    // terminator as the final 00.
    ASSERT_EQ(
        RegSetValueExA(key, "Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("%A%"), 4),
        ERROR_SUCCESS);
    RegCloseKey(key);
    const std::string text = readFile(m_store);
    EXPECT_EQ(text.compare(0, 10, "REGEDIT4\r\n"), 0);
    // Matched as one block, so this also fixes the CRLF line ends, the doubled backslash, and the
    // values standing in the order they were set.
    EXPECT_NE(text.find("\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantrel\\QuellonClient]\r\n"
                        "\"QuellonClientFolder\"=\"C:\\\\Quellon\"\r\n"
                        "\"Count\"=dword:0000002a\r\n"
                        "\"Raw\"=hex(1):61,62,63\r\n"
                        "@=\"dflt\"\r\n"
                        "\"Path\"=hex(2):25,41,25,00\r\n"),
              std::string::npos)
        << text;
}

TEST_F(Registry, ReadsHandWrittenFiles) {
    // Unlike the store's own output, this text has bare LF line ends, a comment and a hex list
    // continued over two lines with a backslash, and all of these must be accepted.
    writeFile(m_store, "REGEDIT4\n"
                       "; a comment\n"
                       "[HKEY_LOCAL_MACHINE\\Software\\Hand]\n"
                       "\"Name\"=\"value with \\\"quotes\\\"\"\n"
                       "\"Long\"=hex:00,01,02,\\\n"
                       "  03,04\n"
                       "\n"
                       "[HKEY_CLASSES_ROOT\\Hand.Thing\\CLSID]\n"
                       "@=\"{00000000-0000-0000-0000-000000000001}\"\n");
    // Escaped quotes are undone and a terminator is added: 19 characters plus 1 gives 20 bytes.
    EXPECT_EQ(queryString(HKEY_LOCAL_MACHINE, "Software\\Hand", "Name"),
              std::string("value with \"quotes\"\0", 20));
    std::vector<BYTE> data;
    DWORD type = 0;
    // The path differs in case from the section header, so the lookup must ignore case for keys
    // that came from a file too.
    ASSERT_EQ(query(HKEY_LOCAL_MACHINE, "SOFTWARE\\HAND", "Long", data, type), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(data, (std::vector<BYTE>{0, 1, 2, 3, 4}));
    EXPECT_EQ(queryString(HKEY_CLASSES_ROOT, "Hand.Thing\\CLSID", nullptr),
              std::string("{00000000-0000-0000-0000-000000000001}\0", 39));
}

TEST_F(Registry, MalformedLinesAreSkipped) {
    // Builds a header nested 5000 levels deep, which the reader must pass over without creating
    // any part of the path.
    std::string deep = "[HKEY_LOCAL_MACHINE";
    for (int i = 0; i < 5000; ++i) {
        deep += "\\d";
    }
    deep += "]\n\"x\"=\"deep\"\n";
    // Each bad line fails in its own way: an empty header, a value before any key, an unknown
    // root, a bad hex digit or type, nine digits for a dword, no data. The good value comes after
    // them in the same section, so it is found only if reading carries on past the errors.
    writeFile(m_store, "REGEDIT4\n"
                       "[\n"
                       "[]\n"
                       "\"orphan\"=\"no key yet\"\n"
                       "[HKEY_NOWHERE\\Key]\n"
                       "\"lost\"=\"x\"\n"
                       "[HKEY_LOCAL_MACHINE\\Software\\Odd]\n"
                       "\"unclosed=\"x\n"
                       "\"badhex\"=hex:zz\n"
                       "\"badtype\"=hex(q):00\n"
                       "\"longdword\"=dword:123456789\n"
                       "\"nodata\"\n"
                       "\"good\"=dword:00000001\n" +
                           deep);
    std::vector<BYTE> data;
    DWORD type = 0;
    ASSERT_EQ(query(HKEY_LOCAL_MACHINE, "Software\\Odd", "good", data, type), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Odd", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // Only "good" may count. A higher number would mean that one of the malformed lines had been
    // taken as a value.
    EXPECT_EQ(values, 1u);
    RegCloseKey(key);
    // The first level of the deep path must not exist either, which rules out a branch built
    // halfway and then abandoned.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "d", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // A change rewrites the file with what could be read, and keeps the rest as it was.
    setString(HKEY_LOCAL_MACHINE, "Software\\Odd", "more", "y");
    EXPECT_NE(readFile(m_store).find("\"x\"=\"deep\""), std::string::npos);
    EXPECT_EQ(queryString(HKEY_LOCAL_MACHINE, "Software\\Odd", "more"), std::string("y\0", 2));
}

// A file without the REGEDIT4 header is taken for someone else's. Opening fails, creating reports
// ERROR_REGISTRY_CORRUPT, and the text has to stay byte for byte the same, so a wrongly set path
// cannot destroy an unrelated file.
TEST_F(Registry, ForeignFileIsNeitherReadNorOverwritten) {
    writeFile(m_store, "this is not a registry file\n");
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\X", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(readFile(m_store), "this is not a registry file\n");
}

TEST_F(Registry, KeysAreCaseInsensitiveAndKeepTheirCase) {
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\MixedCase\\Child", "v", "1");
    // Differs from the first call only in the case of the path and the value name, so it must
    // replace "1" with "2" and add neither a second key nor a second value.
    setString(HKEY_LOCAL_MACHINE, "software\\mixedcase\\CHILD", "V", "2");
    EXPECT_EQ(queryString(HKEY_LOCAL_MACHINE, "Software\\MIXEDCASE\\child", "v"),
              std::string("2\0", 2));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\mixedcase", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    char name[64];
    DWORD size = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // Enumeration gives the spelling used at creation, not that of the later write.
    EXPECT_STREQ(name, "Child");
    // On input the size is the whole buffer, on output the name's length without its terminator.
    // It therefore has to be reset before the next call.
    EXPECT_EQ(size, 5u);
    size = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(key, 1, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

TEST_F(Registry, MissingKeysValuesAndSmallBuffers) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nothing", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Some", "Name", "twelve chars");
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Some", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Absent", nullptr, &type, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    BYTE small[4];
    size = sizeof small;
    // Four bytes cannot hold the value, yet the call still reports the type and the size needed:
    // 12 characters plus the terminator, 13.
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 13u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // A data buffer without a size pointer is rejected, as the call could not know how much it may
    // write.
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, small, nullptr),
              ERROR_INVALID_PARAMETER);
    char name[4];
    DWORD nameSize = sizeof name;
    // "Name" has four characters, so a buffer of four lacks room for the terminator.
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    // Starts at 9 so that the expected zero can only come from the call itself.
    DWORD subkeys = 9, values = 0, maxName = 0, maxData = 0;
    EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                               &maxName, &maxData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 0u);
    EXPECT_EQ(values, 1u);
    // The two maximums count differently: the name length leaves out the terminator, while the
    // data size is in bytes and includes it.
    EXPECT_EQ(maxName, 4u);
    EXPECT_EQ(maxData, 13u);
    RegCloseKey(key);
    // A closed handle must be recognised as invalid instead of being used again.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, DeletingKeysFollowsWindowsRules) {
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\A\\B", "v", "x");
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree", "top", "y");
    HKEY b = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\A\\B", 0, KEY_READ, &b),
              ERROR_SUCCESS);
    // A plain delete refuses a key that still has sub-keys. A holds B, so B has to go first.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\A"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\A\\B"), ERROR_SUCCESS);
    DWORD size = 0;
    // The handle opened before the deletion still exists but no longer leads to a key, so reads
    // and writes report ERROR_KEY_DELETED. It must be closed all the same.
    EXPECT_EQ(RegQueryValueExA(b, "v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(RegSetValueExA(b, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("z"), 2),
              ERROR_KEY_DELETED);
    RegCloseKey(b);

    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\A\\C\\D", "v", "x");
    // The tree call takes A together with C and D in one step, where the plain delete would be
    // refused. The value on the parent has to survive, as checked below.
    EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\A"), ERROR_SUCCESS);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\A", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(queryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree", "top"), std::string("y\0", 2));

    // Values.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "top"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "top"), ERROR_FILE_NOT_FOUND);

    // Without a sub-key, the tree call empties the key and keeps it.
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\E\\F", "v", "x");
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree", "again", "y");
    EXPECT_EQ(RegDeleteTreeA(key, nullptr), ERROR_SUCCESS);
    // Both start at 1, so the zeros below show that the call filled them in.
    DWORD subkeys = 1, values = 1;
    EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 0u);
    EXPECT_EQ(values, 0u);
    RegCloseKey(key);
}

TEST_F(Registry, OlderCallsForDefaultValues) {
    // The older pair works on a key's default value by path and creates the key if needed. The
    // length passed is 0, yet the whole string is stored.
    ASSERT_EQ(RegSetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old\\Sub", REG_SZ, "hello", 0),
              ERROR_SUCCESS);
    char buffer[16];
    LONG size = sizeof buffer;
    ASSERT_EQ(RegQueryValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old\\Sub", buffer, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "hello");
    // The size returned counts the terminator: five characters plus one.
    EXPECT_EQ(size, 6);
    size = sizeof buffer;
    // This key came into being only as the parent of Sub and has no default value. The older call
    // reports that as success with an empty string, not as a missing value.
    ASSERT_EQ(RegQueryValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old", buffer, &size), ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "");
    // Types other than REG_SZ are refused by this call.
    EXPECT_EQ(RegSetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old", REG_DWORD, "x", 0),
              ERROR_INVALID_PARAMETER);
    DWORD disposition = 0;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old\\Sub", 0, nullptr, 0, KEY_READ,
                              nullptr, &key, &disposition),
              ERROR_SUCCESS);
    // The disposition tells the two outcomes apart: Sub was made by RegSetValueA above, while New
    // does not exist until the next call.
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old\\New", 0, nullptr, 0, KEY_READ,
                              nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(key);
}

TEST_F(Registry, ClassesRootMergesUserOverMachine) {
    // Sets up a key on both sides, a child on each side alone, and a key known only to the user,
    // so that each merge rule has a case of its own.
    setString(HKEY_LOCAL_MACHINE, "Software\\Classes\\Both", nullptr, "machine");
    setString(HKEY_LOCAL_MACHINE, "Software\\Classes\\Both\\FromMachine", nullptr, "m");
    setString(HKEY_CURRENT_USER, "Software\\Classes\\Both", nullptr, "user");
    setString(HKEY_CURRENT_USER, "Software\\Classes\\Both\\FromUser", nullptr, "u");
    setString(HKEY_CURRENT_USER, "Software\\Classes\\UserOnly", nullptr, "u");

    // Where both sides have the value, the user's wins; where only the machine has the key, the
    // view falls through to it.
    EXPECT_EQ(queryString(HKEY_CLASSES_ROOT, "Both", nullptr), std::string("user\0", 5));
    EXPECT_EQ(queryString(HKEY_CLASSES_ROOT, "Both\\FromMachine", nullptr), std::string("m\0", 2));
    HKEY both = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Both", 0, KEY_READ, &both), ERROR_SUCCESS);
    std::vector<std::string> names;
    // Counts up until the call stops succeeding. The view must present the children of both sides
    // as one list with continuous indexes.
    for (DWORD i = 0;; ++i) {
        char name[64];
        DWORD size = sizeof name;
        if (RegEnumKeyExA(both, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        names.emplace_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"FromMachine", "FromUser"}));
    RegCloseKey(both);

    // A value written through the view is read back through it.
    setString(HKEY_CLASSES_ROOT, "Both", "Added", "a");
    EXPECT_EQ(queryString(HKEY_CLASSES_ROOT, "Both", "Added"), std::string("a\0", 2));
    EXPECT_EQ(queryString(HKEY_CURRENT_USER, "Software\\Classes\\Both", "Added"),
              std::string("a\0", 2));
    setString(HKEY_CLASSES_ROOT, "Both\\FromMachine", "Added", "m2");
    EXPECT_EQ(queryString(HKEY_LOCAL_MACHINE, "Software\\Classes\\Both\\FromMachine", "Added"),
              std::string("m2\0", 3));

    // New keys go to the machine unless their parent lives only under the user.
    setString(HKEY_CLASSES_ROOT, "Fresh", nullptr, "f");
    setString(HKEY_CLASSES_ROOT, "UserOnly\\Child", nullptr, "c");
    EXPECT_EQ(queryString(HKEY_LOCAL_MACHINE, "Software\\Classes\\Fresh", nullptr),
              std::string("f\0", 2));
    EXPECT_EQ(queryString(HKEY_CURRENT_USER, "Software\\Classes\\UserOnly\\Child", nullptr),
              std::string("c\0", 2));
    EXPECT_EQ(queryString(HKEY_LOCAL_MACHINE, "Software\\Classes\\UserOnly\\Child", nullptr),
              "<none>");

    // Deleting through the view removes the user's key first, then the machine's.
    setString(HKEY_LOCAL_MACHINE, "Software\\Classes\\UserOnly\\Child", nullptr, "mc");
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "UserOnly\\Child"), ERROR_SUCCESS);
    // With the user's copy gone the machine's shows through, which proves that the first call
    // removed one key and not both.
    EXPECT_EQ(queryString(HKEY_CLASSES_ROOT, "UserOnly\\Child", nullptr), std::string("mc\0", 3));
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "UserOnly\\Child"), ERROR_SUCCESS);
    HKEY key = nullptr;
    EXPECT_EQ(
        RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Classes\\UserOnly\\Child", 0, KEY_READ, &key),
        ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, DefaultStoreLivesInTheConfigFolder) {
    // The fixture's override sends every root to a single file. It has to be out of the way before
    // the default locations come into play.
    ScopedEnv noOverride("TRAVINUTILITY_REGISTRY", nullptr);
    const std::string machine = m_folder.path() + "/machine.reg";
    // Keeps the machine store inside the temporary folder, so the test does not depend on the
    // system's own location.
    ScopedEnv machineStore("TRAVINUTILITY_MACHINE_REGISTRY", machine.c_str());
    const std::string config = m_folder.path() + "/config";
    {
        // Limited to this block so that the second half runs without it. The path is expected to
        // take effect at once, so the store's location cannot be fixed at the first registry call
        // of the process.
        ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
        setString(HKEY_CURRENT_USER, "Software\\Xdg", "v", "1");
    }
    EXPECT_NE(
        readFile(config + "/TravinUtility/registry.reg").find("[HKEY_CURRENT_USER\\Software\\Xdg]"),
        std::string::npos);
    // With no XDG_CONFIG_HOME the store falls back to .config under HOME.
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", m_folder.path().c_str());
    setString(HKEY_CURRENT_USER, "Software\\Home", "v", "1");
    EXPECT_NE(readFile(m_folder.path() + "/.config/TravinUtility/registry.reg")
                  .find("[HKEY_CURRENT_USER\\Software\\Home]"),
              std::string::npos);
}

// What TravinRegistryStorePaths names is where the calls write.
TEST_F(Registry, StorePathsNameTheFilesInUse) {
    // Copies both names into strings straight away, so that a result does not hang on pointers
    // whose contents a later call might change.
    const auto paths = [] {
        const char* machine = nullptr;
        const char* user = nullptr;
        TravinRegistryStorePaths(&machine, &user);
        return std::make_pair(std::string(machine), std::string(user));
    };
    const std::string single = m_folder.path() + "/one.reg";
    {
        ScopedEnv one("TRAVINUTILITY_REGISTRY", single.c_str());
        // The single-file override serves both stores, so the two names are equal.
        EXPECT_EQ(paths(), std::make_pair(single, single));
    }
    ScopedEnv noOverride("TRAVINUTILITY_REGISTRY", nullptr);
    const std::string machine = m_folder.path() + "/machine.reg";
    ScopedEnv machineStore("TRAVINUTILITY_MACHINE_REGISTRY", machine.c_str());
    ScopedEnv home("HOME", m_folder.path().c_str());
    {
        ScopedEnv relative("XDG_CONFIG_HOME", "config"); // not absolute: HOME's is used
        const std::string user = m_folder.path() + "/.config/TravinUtility/registry.reg";
        EXPECT_EQ(paths(), std::make_pair(machine, user));
        // One write per root shows that the reported names are the files really used, with user
        // and machine keys kept apart.
        setString(HKEY_CURRENT_USER, "Software\\Named", "v", "1");
        setString(HKEY_LOCAL_MACHINE, "Software\\Named", "v", "1");
        EXPECT_NE(readFile(user).find("[HKEY_CURRENT_USER\\Software\\Named]"), std::string::npos);
        EXPECT_NE(readFile(machine).find("[HKEY_LOCAL_MACHINE\\Software\\Named]"),
                  std::string::npos);
    }
    // Two stores never share a file, even when the machine's is set to the user's.
    const std::string config = m_folder.path() + "/xdg";
    const std::string user = config + "/TravinUtility/registry.reg";
    ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    ScopedEnv same("TRAVINUTILITY_MACHINE_REGISTRY", user.c_str());
    // The user's path stays as it is and the machine's gets the suffix ".machine", so neither
    // store can rewrite the other's file.
    EXPECT_EQ(paths(), std::make_pair(user + ".machine", user));
}

// Writers in several processes and threads; a reader watches the raw file.
TEST_F(Registry, ConcurrentWritersLoseNothingAndReadersSeeWholeFiles) {
    // Three processes with three threads and 15 writes each make 135 values. The parent acts as
    // process 0.
    constexpr int kProcesses = 3, kThreads = 3, kWrites = 15;
    auto work = [](int process) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([process, t] {
                for (int i = 0; i < kWrites; ++i) {
                    // Names such as "p1t2i7" are unique across all writers, so an update lost to
                    // another writer leaves the final count short.
                    const std::string name = "p" + std::to_string(process) + "t" +
                                             std::to_string(t) + "i" + std::to_string(i);
                    HKEY key = nullptr;
                    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, nullptr, 0,
                                        KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
                        // Failures are not asserted here, since a child's assertions would not
                        // reach the parent's results. They show up as a missing value in the
                        // count.
                        continue;
                    }
                    RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(name.c_str()),
                                   static_cast<DWORD>(name.size() + 1));
                    RegCloseKey(key);
                }
            });
        }
        for (auto& th : threads) {
            th.join();
        }
    };
    std::vector<pid_t> children;
    for (int p = 1; p < kProcesses; ++p) {
        // The children are forked before this test starts any thread, because a forked child gets
        // only the calling thread and could inherit a lock that nobody is left to release.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // A child does its writes and leaves through _exit, which skips destructors and exit
        // handlers. Otherwise it would go on to run the rest of the test and clean up the folder
        // the others are still using.
        if (pid == 0) {
            work(p);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> tornReads{0}, reads{0};
    std::thread reader([&] {
        while (!stop) {
            // Reads the file directly, not through the registry calls, so it sees whatever is on
            // disk at that moment, including a half-finished write if there were one.
            const std::string text = readFile(m_store);
            // Empty reads are left out of the count, as there may be no file before the first
            // write.
            if (!text.empty()) {
                ++reads;
                // A whole file starts with the header and ends with a blank line. A cut-off copy
                // would have the first but normally not the second.
                const bool whole = text.compare(0, 10, "REGEDIT4\r\n") == 0 && text.size() >= 4 &&
                                   text.compare(text.size() - 4, 4, "\r\n\r\n") == 0;
                if (!whole) {
                    ++tornReads;
                }
            }
        }
    });
    // The parent's own share runs while the children and the reader are active, so threads and
    // processes compete for the same file.
    work(0);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Set only after all writers have finished, so the reader covers the whole period. Joining it
    // before the totals are read makes them final.
    stop = true;
    reader.join();
    EXPECT_EQ(tornReads.load(), 0) << "of " << reads.load() << " reads";

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, static_cast<DWORD>(kProcesses * kThreads * kWrites));
    RegCloseKey(key);
    // The last value of the last thread in the last child, so data written by another process is
    // checked for content as well as number. Seven characters plus the terminator make 8 bytes.
    EXPECT_EQ(queryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", "p2t2i14"),
              std::string("p2t2i14\0", 8));
}

} // namespace
