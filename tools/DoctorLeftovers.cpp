// doctor's checks of what an earlier installation left in the registry
// stores: registrations that name a module file no longer there (the
// package's purge keeps the users' stores), and HKEY_LOCAL_MACHINE keys in a
// user's store, which the machine store alone serves now.
#include "Doctor.h"

#include <travin_platform_ext.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace travinutil {

namespace {

const char* const kProgIds[] = {"TravinUtility.Crypto", "TravinUtility.IPA"};

// stat follows symbolic links, so a link to a regular file counts as a file, while a dangling
// link, a folder or a path that cannot be reached gives false.
bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The keys right below root.
std::vector<std::string> SubKeys(HKEY root) {
    std::vector<std::string> names;
    char name[256];
    for (DWORD index = 0;; ++index) {
        // Set anew in each round: RegEnumKeyExA takes the buffer's size here and puts the length
        // of the name in its place. Kept from the round before, it would make a longer name fail
        // and end the list early.
        DWORD length = sizeof name;
        // A real error ends the loop just as the end of the keys does, so an empty or short list
        // alone does not prove that the hive was read.
        if (RegEnumKeyExA(root, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    return names;
}

// Restores TRAVINUTILITY_REGISTRY when it goes.
class RegistryOverride {
public:
    explicit RegistryOverride(const std::string& file) {
        // The old value is copied before setenv runs, since setenv may invalidate the pointer that
        // getenv gave. m_had tells a variable that was set but empty from one that was not set,
        // and the destructor unsets only the latter.
        if (const char* old = std::getenv("TRAVINUTILITY_REGISTRY")) {
            m_had = true;
            m_old = old;
        }
        ::setenv("TRAVINUTILITY_REGISTRY", file.c_str(), 1);
    }
    ~RegistryOverride() {
        if (m_had)
            ::setenv("TRAVINUTILITY_REGISTRY", m_old.c_str(), 1);
        else
            ::unsetenv("TRAVINUTILITY_REGISTRY");
    }
    // A copy would restore the variable a second time, perhaps in the middle of another override.
    RegistryOverride(const RegistryOverride&) = delete;
    RegistryOverride& operator=(const RegistryOverride&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

} // namespace

// Follows each ProgID to its CLSID and on to the module file, once per hive. A hive gives at most
// one WARN, and the PASS line comes only when neither hive gave one.
void CheckRegistrations(Report& report) {
    const std::string step = "registrations";
    const struct {
        HKEY root;
        const char* classes;
        const char* whose;
        const char* fix;
    } kViews[] = {
        {HKEY_CURRENT_USER, "Software\\Classes\\", "the per-user registration",
         "travinutil unregister --user removes it; travinutil register --user moves it to this "
         "build's module"},
        {HKEY_LOCAL_MACHINE, "Software\\Classes\\", "the machine-wide registration",
         "as root, travinutil unregister removes it; travinutil register moves it to this "
         "build's module"},
    };
    bool stale = false;
    for (const auto& view : kViews) {
        std::string classes;
        std::string module;
        for (const char* progId : kProgIds) {
            std::string clsid;
            std::string server;
            const std::string base = view.classes;
            // The order matters, as the second lookup needs the clsid that the first one reads. A
            // class that is not registered, names no server or names a file that exists is
            // skipped: just the missing file counts as stale.
            if (!ReadString(view.root, (base + progId + "\\CLSID").c_str(), "", clsid) ||
                !ReadString(view.root, (base + "CLSID\\" + clsid + "\\InprocServer32").c_str(), "",
                            server) ||
                server.empty() || IsFile(server))
                continue;
            // With both classes stale this becomes "TravinUtility.Crypto and TravinUtility.IPA",
            // while module keeps the path of the last one.
            classes += (classes.empty() ? "" : " and ") + std::string(progId);
            module = server;
        }
        if (classes.empty())
            continue;
        stale = true;
        report.Warn(step,
                    std::string(view.whose) + " of " + classes + " names " + module +
                        ", which is missing",
                    view.fix);
    }
    if (!stale)
        report.Pass(step, "no registration names a missing module");
}

void CheckUserStore(Report& report) {
    const std::string step = "user store";
    const char* machineText = "";
    const char* userText = "";
    TravinRegistryStorePaths(&machineText, &userText);
    const std::string machine = machineText;
    const std::string store = userText;
    // With a single store its HKEY_LOCAL_MACHINE keys are in use and not leftovers, so there is
    // nothing to look for.
    if (store == machine) {
        report.Pass(step, "one store holds every hive (" + store + ")");
        return;
    }
    std::vector<std::string> keys;
    if (IsFile(store)) {
        // The user's file read as a store of every hive shows its machine part.
        TravinRegistryStoreProblem();
        // Lives to the end of this block, so the early return below restores the variable too, and
        // the steps after this one read the usual stores again.
        RegistryOverride whole(store);
        keys = SubKeys(HKEY_LOCAL_MACHINE);
        // SubKeys gives an empty list both for a hive without keys and for a store it could not
        // read. Without this test an unreadable store would get the PASS line below.
        const std::string problem = TravinRegistryStoreProblem();
        if (!problem.empty()) {
            report.Warn(step, "cannot read " + store + ": " + problem);
            return;
        }
    }
    if (keys.empty()) {
        report.Pass(step, store + " holds no HKEY_LOCAL_MACHINE keys");
        return;
    }
    std::string names;
    std::string fix;
    const std::string exported = store + ".machine-keys.reg";
    for (const std::string& key : keys) {
        names += (names.empty() ? "" : ", ") + key;
        // The export and the delete name the user's store in the variable, while the import runs
        // without it. Each key's export goes to the same file and replaces the one before (/y), so
        // the commands have to be run in the printed order, one key after the other.
        fix += std::string(fix.empty() ? "" : "; ") + "TRAVINUTILITY_REGISTRY=" + store +
               " travinutil reg export \"HKLM\\" + key + "\" " + exported +
               " /y, then as root travinutil reg import " + exported +
               ", then TRAVINUTILITY_REGISTRY=" + store + " travinutil reg delete \"HKLM\\" + key +
               "\" /f (that last command alone removes them)";
    }
    report.Warn(step,
                store + " holds HKEY_LOCAL_MACHINE keys (" + names +
                    ") that are ignored: the machine store " + machine + " serves that hive",
                "move them: " + fix);
}

} // namespace travinutil
