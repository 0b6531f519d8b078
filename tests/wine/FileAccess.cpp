// Prints who a file's access control list lets in, one line per allowing
// entry: "owner" for the file's owner, else the SID; "none" for a file with
// no list at all (everyone may use it). Exit status 1 when the file's
// security cannot be read. Run by scripts/windows/ci-wine.sh.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: travin_file_access FILE\n");
        return 2;
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(argv[1], SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return 1;
    }
    if (dacl == nullptr) {
        std::printf("none\n");
    }
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            return 1;
        }
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        char* text = nullptr;
        if (owner != nullptr && EqualSid(sid, owner)) {
            std::printf("owner\n");
        } else if (ConvertSidToStringSidA(sid, &text)) {
            std::printf("%s\n", text);
            LocalFree(text);
        }
    }
    LocalFree(descriptor);
    return 0;
}
