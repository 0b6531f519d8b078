// The registrar against the three registration scripts and its script
// language.
#include "Registrar.h"
#include "ComponentTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using component_test::DumpTree;
using component_test::KeyExists;
using component_test::ReadString;
using travin::atl::Registrar;

namespace {

// These two values go into the scripts as replacements and into the expected lines, so a changed
// value moves both sides together.
const char kAppId[] = "{ADE290FC-FE5F-4223-9E07-4D10577B4E75}";
const char kModule[] = "/opt/travin/TravinUtility.so";

// An unreadable or empty script is reported by name here, but EXPECT lets the caller go on with
// the empty text, so a later failure may only follow from this one.
std::string Script(const char* name) {
    std::string text = component_test::ReadFile(std::string(TRAVIN_SCRIPTS_DIR) + "/" + name);
    EXPECT_FALSE(text.empty()) << name;
    return text;
}

// Builds the lines in DumpTree's form: a bare path for a key, "path|=text" for its default value,
// "path|Name=text" for a named one. With progId "TravinUtility.IPA" the versioned key is
// "TravinUtility.IPA.1", and CurVer holds that name. The shared parent "CLSID" is left out, since
// two classes would otherwise list it twice.
std::vector<std::string> ClassKeys(const char* progId, const char* description, const char* clsid) {
    std::string v = std::string(progId);
    std::string c = std::string("CLSID\\") + clsid;
    return {
        c,
        c + "\\InprocServer32",
        c + "\\InprocServer32|=" + kModule,
        c + "\\InprocServer32|ThreadingModel=Apartment",
        c + "\\ProgID",
        c + "\\ProgID|=" + v + ".1",
        c + "\\Programmable",
        c + "\\TypeLib",
        c + "\\TypeLib|={FEC3BB64-E101-4639-9C7F-954D25C8D0F2}",
        c + "\\VersionIndependentProgID",
        c + "\\VersionIndependentProgID|=" + v,
        c + "|=" + description,
        v,
        v + "\\CLSID",
        v + "\\CLSID|=" + clsid,
        v + "\\CurVer",
        v + "\\CurVer|=" + v + ".1",
        v + "|=" + description,
        v + ".1",
        v + ".1\\CLSID",
        v + ".1\\CLSID|=" + clsid,
        v + ".1|=" + description,
    };
}

// Expected lists are compared with DumpTree as vectors, so order counts. Taking the list by value
// lets callers pass a braced list and leaves their own vector as it was.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The parameter is the per-user flag, so each test body runs once against HKEY_CURRENT_USER and
// once against HKEY_LOCAL_MACHINE.
class RegistrarScripts : public ::testing::TestWithParam<bool> {
protected:
    bool PerUser() const { return GetParam(); }
    HKEY Root() const { return PerUser() ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }
    HKEY OtherRoot() const { return PerUser() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

    // Each call uses a new Registrar, so only the registry carries anything from registering to
    // unregistering. The replacements are added before the script runs, in both directions,
    // because a variable without one makes a script fail.
    HRESULT Run(const char* script, bool reg) {
        Registrar registrar;
        registrar.SetPerUser(PerUser());
        registrar.AddReplacement("APPID", kAppId);
        registrar.AddReplacement("Module", kModule);
        registrar.AddReplacement("Module_Raw", kModule);
        return reg ? registrar.Register(Script(script)) : registrar.Unregister(Script(script));
    }

    // As a fixture member it is built anew for each test, before the body runs, so keys from one
    // test are not there for the next.
    component_test::PrivateRegistry m_registry;
};

TEST_P(RegistrarScripts, RegisterWritesExactlyTheScriptsKeys) {
    ASSERT_EQ(Run("AppID.rgs", true), S_OK);
    ASSERT_EQ(Run("Crypto.rgs", true), S_OK);
    ASSERT_EQ(Run("IPA.rgs", true), S_OK);

    std::vector<std::string> expected = {
        "AppID",
        std::string("AppID\\") + kAppId,
        std::string("AppID\\") + kAppId + "|=TravinUtility",
        "AppID\\TravinUtility.DLL",
        std::string("AppID\\TravinUtility.DLL|AppID=") + kAppId,
    };
    std::vector<std::string> crypto =
        ClassKeys("TravinUtility.Crypto", "Crypto Class", "{C5A43980-AD5F-44BE-9C2B-B21B2848C660}");
    std::vector<std::string> ipa =
        ClassKeys("TravinUtility.IPA", "IPA Class", "{ABA7CE1F-5345-478F-8A17-0F3E61439B62}");
    expected.insert(expected.end(), crypto.begin(), crypto.end());
    expected.insert(expected.end(), ipa.begin(), ipa.end());
    // Both classes sit below this key, so it is added once here and not by ClassKeys.
    expected.push_back("CLSID");

    // Equality over the whole tree catches a key too many as well as one missing.
    EXPECT_EQ(DumpTree(Root(), "Software\\Classes"), Sorted(expected));
    EXPECT_TRUE(DumpTree(OtherRoot(), "Software\\Classes").empty());
    // HKEY_CLASSES_ROOT shows them either way.
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, "TravinUtility.IPA\\CLSID"),
              "{ABA7CE1F-5345-478F-8A17-0F3E61439B62}");
}

TEST_P(RegistrarScripts, UnregisterRemovesClassesAndKeepsNoRemoveParents) {
    for (const char* s : {"AppID.rgs", "Crypto.rgs", "IPA.rgs"})
        ASSERT_EQ(Run(s, true), S_OK);
    // Another server's class and AppID below the NoRemove parents.
    HKEY other = nullptr;
    // The key is made directly through the registry API, so no script knows of it and
    // unregistering has no reason to touch it.
    ASSERT_EQ(RegCreateKeyExA(Root(),
                              "Software\\Classes\\CLSID\\{00000000-1111-2222-3333-444444444444}", 0,
                              nullptr, 0, KEY_WRITE, nullptr, &other, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(other);

    // The scripts are undone in the reverse of the order in which they were registered.
    for (const char* s : {"IPA.rgs", "Crypto.rgs", "AppID.rgs"})
        ASSERT_EQ(Run(s, false), S_OK);

    // AppID stays although nothing is left below it, which shows that NoRemove holds for an empty
    // key too. CLSID still has the foreign class.
    EXPECT_EQ(DumpTree(Root(), "Software\\Classes"),
              Sorted({"AppID", "CLSID", "CLSID\\{00000000-1111-2222-3333-444444444444}"}));
    // Unregistering again finds nothing and is no failure.
    for (const char* s : {"IPA.rgs", "Crypto.rgs", "AppID.rgs"})
        EXPECT_EQ(Run(s, false), S_OK);
}

TEST_P(RegistrarScripts, ForceRemoveClearsTheClassKeyFirst) {
    const std::string clsid = "Software\\Classes\\CLSID\\{ABA7CE1F-5345-478F-8A17-0F3E61439B62}";
    HKEY stale = nullptr;
    // RegCreateKeyExA makes the missing keys in between as well, so this one call leaves a class
    // key with two levels below it. Clearing it therefore has to be recursive.
    ASSERT_EQ(RegCreateKeyExA(Root(), (clsid + "\\Stale\\Deeper").c_str(), 0, nullptr, 0, KEY_WRITE,
                              nullptr, &stale, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(stale);
    ASSERT_EQ(Run("IPA.rgs", true), S_OK);
    EXPECT_FALSE(KeyExists(Root(), clsid + "\\Stale"));
    // The class key was cleared and then written again, not just removed.
    EXPECT_EQ(ReadString(Root(), clsid), "IPA Class");

    // Whatever else came below it goes on unregistering as well.
    ASSERT_EQ(RegCreateKeyExA(Root(), (clsid + "\\Added").c_str(), 0, nullptr, 0, KEY_WRITE,
                              nullptr, &stale, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(stale);
    ASSERT_EQ(Run("IPA.rgs", false), S_OK);
    EXPECT_FALSE(KeyExists(Root(), clsid));
    // Removal stops at the class key, and the parent outlives its last class.
    EXPECT_TRUE(KeyExists(Root(), "Software\\Classes\\CLSID"));
}

INSTANTIATE_TEST_SUITE_P(Scope, RegistrarScripts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The text becomes the last part of the test name, where googletest
                             // accepts only unique names of letters, digits and underscores.
                             return std::string(info.param ? "PerUser" : "MachineWide");
                         });

// These tests hand short inline scripts to the registrar. Their HKCU root is the hive itself, so
// "Key" lands directly below HKEY_CURRENT_USER and not below Software\Classes.
class RegistrarLanguage : public ::testing::Test {
protected:
    component_test::PrivateRegistry m_registry;
};

TEST_F(RegistrarLanguage, VariablesMatchWithoutRegardToCase) {
    Registrar registrar;
    registrar.AddReplacement("Module", "/a/b.so");
    registrar.AddReplacement("APPID", "{X}");
    std::string out;
    // A doubled percent sign stands for one, so "100%%" comes out as "100%". The single quotes
    // pass through, because this step only replaces variables.
    ASSERT_EQ(registrar.Preprocess("'%MODULE%' '%module%' '%AppId%' 100%%", out), S_OK);
    EXPECT_EQ(out, "'/a/b.so' '/a/b.so' '{X}' 100%");
}

TEST_F(RegistrarLanguage, UnknownVariableFailsAndWritesNothing) {
    Registrar registrar;
    EXPECT_FAILED_HR(registrar.Register("HKCU { Key = s '%NOBODY%' }"));
    // The key comes before the bad variable in the script, so it would exist if keys were written
    // before all variables were resolved.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Key"));
}

TEST_F(RegistrarLanguage, ValueTypesAndQuoting) {
    Registrar registrar;
    // Quotes let a key name contain blanks, and a doubled quote inside a quoted text stands for
    // one, so 'it''s' is stored as it's.
    ASSERT_EQ(registrar.Register("HKCU\n{\n\t'Key With Spaces' = s 'it''s'\n\t{\n"
                                 "\t\tval Number = d '0x10'\n\t\tval Decimal = d '42'\n"
                                 "\t\tval Bytes = b '0A0b'\n\t}\n}\n"),
              S_OK);
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Key With Spaces"), "it's");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Key With Spaces", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD value = 0;
    DWORD size = sizeof(value);
    DWORD type = 0;
    EXPECT_EQ(
        RegQueryValueExA(key, "Number", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    // The 0x prefix selects hexadecimal, so '0x10' gives 16, while '42' below is read as decimal.
    EXPECT_EQ(value, 16u);
    // RegQueryValueExA overwrites the size with the number of bytes stored, so it is set back to
    // the buffer's size before each further query.
    size = sizeof(value);
    RegQueryValueExA(key, "Decimal", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    EXPECT_EQ(value, 42u);
    // The buffer is larger than the two bytes expected, so a value that came out too long shows in
    // the size instead of failing the query.
    BYTE bytes[8] = {};
    size = sizeof(bytes);
    EXPECT_EQ(RegQueryValueExA(key, "Bytes", nullptr, &type, bytes, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    ASSERT_EQ(size, 2u);
    EXPECT_EQ(bytes[0], 0x0a);
    EXPECT_EQ(bytes[1], 0x0b);
    RegCloseKey(key);
}

TEST_F(RegistrarLanguage, DeleteRemovesTheKeyWhenRegistering) {
    Registrar registrar;
    ASSERT_EQ(registrar.Register("HKCU { Old { Child = s 'x' } Keep = s 'y' }"), S_OK);
    // Old has a subkey, so deleting it must take the whole subtree. The block after it names Child
    // again, but that must not bring Old back.
    ASSERT_EQ(registrar.Register("HKCU { Delete Old { Child = s 'z' } }"), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Old"));
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Keep"), "y");
}

TEST_F(RegistrarLanguage, NoRemoveValueStaysOnUnregister) {
    Registrar registrar;
    // NoRemove on Parent keeps the key, without which Kept would have no place to stay. On a val
    // it covers that value alone, so Gone is still removed.
    const char* script = "HKCU { NoRemove Parent { NoRemove val Kept = s 'k' val Gone = s 'g' } }";
    ASSERT_EQ(registrar.Register(script), S_OK);
    ASSERT_EQ(registrar.Unregister(script), S_OK);
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Parent", "Kept"), "k");
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Parent", "Gone"), "<missing>");
}

TEST_F(RegistrarLanguage, PlainKeyWithOtherSubkeysStaysOnUnregister) {
    Registrar registrar;
    const char* script = "HKCU { Shared = s 'ours' { Mine = s 'm' } Alone { Child = s 'c' } }";
    ASSERT_EQ(registrar.Register(script), S_OK);
    // A second script adds a subkey below the shared key, as another product's registration might.
    ASSERT_EQ(registrar.Register("HKCU { Shared { Theirs = s 't' } }"), S_OK);
    ASSERT_EQ(registrar.Unregister(script), S_OK);
    // Shared has no modifier and loses what the script put below it, but stays because Theirs is
    // still there. Alone has nothing left once Child is gone, so it is removed.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Shared\\Mine"));
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Shared\\Theirs"), "t");
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Alone"));
}

TEST_F(RegistrarLanguage, BadScriptsFail) {
    // Each script breaks one rule. In the first the open quote swallows the closing brace, and in
    // the last 'ABC' has three digits where two make a byte.
    const char* const kBad[] = {
        "HKCU { Key = s 'unterminated }",
        "HKCU { Key { Child = s 'x' }",        // missing brace
        "HKXX { Key = s 'x' }",                // unknown root
        "HKCU { Key = q 'x' }",                // unknown type
        "HKCU { A\\B = s 'x' }",               // compound key name
        "HKCU { Key { val Name s 'x' } }",     // val without '='
        "HKCU { Key { val N = d 'twelve' } }", // not a number
        "HKCU { Key { val N = b 'ABC' } }",    // odd hex digits
    };
    for (const char* script : kBad) {
        // A new registrar for each script keeps one failure from influencing the next, and EXPECT
        // lets the remaining scripts run.
        Registrar registrar;
        EXPECT_FAILED_HR(registrar.Register(script)) << script;
    }
}

// The braces balance, 201 opened and 201 closed, so depth is the only thing wrong with this
// script. The limit must lie below that depth, or the test fails.
TEST_F(RegistrarLanguage, DeepNestingIsRefused) {
    std::string script = "HKCU {";
    for (int i = 0; i < 200; ++i)
        script += " K {";
    for (int i = 0; i < 200; ++i)
        script += " }";
    script += " }";
    Registrar registrar;
    EXPECT_FAILED_HR(registrar.Register(script));
}

} // namespace
