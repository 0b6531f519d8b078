/*
 * Holds the texts that travinutil prints about its commands and the table that ties a command's
 * name to its synopsis, its Run function and its help. The table is the one source for the rest:
 * Usage walks it to list the commands, FindCommand searches it by name, and FindHelpTopic adds two
 * topics that are not in it before falling back to that search. CommandHelp then prints the entry
 * found. The remaining functions end a command: they write a message to standard error, with an
 * HRESULT spelled out by HResultText where there is one, and give back the exit status for the
 * caller to return.
 */
#include "ToolCommands.h"

#ifdef _WIN32
#include <olectl.h>
#endif

#include <cstdio>
#include <iostream>

namespace travinutil {

namespace {

// Synopsis texts are joined by Usage with nothing between them, so each must end in its own line
// feed and keep the two-space indent, or two commands run together in the listing.
const char kCallSynopsis[] =
    "  travinutil call [--trace] [--null N]... PROGID|{CLSID} METHOD [ARG...]\n"
    "      ARG: TEXT, @FILE (its contents), @- (standard input), @@TEXT (@TEXT);\n"
    "      a file or standard input holds at most 1 GiB (1073741824 bytes)\n";
// CommandHelp puts a blank line before and after a help text. The text must therefore end in
// exactly one line feed: without it the exit statuses would follow with no blank line, with two
// there would be a gap of two lines.
const char kCallHelp[] =
    "Activates PROGID (or {CLSID}) through the registry as a script host's\n"
    "CreateObject does, looks METHOD up by name and calls it; prints the result\n"
    "and one line feed.\n"
    "  --trace     print each debug-output line on standard error as it is written\n"
    "  --null N    pass a null BSTR as argument N (from 1); also --null=N\n";

const char kRegisterSynopsis[] = "  travinutil register [--user] [MODULE]\n";
#ifdef _WIN32
// Both platform branches define the same name, so the row for register in the table needs no
// condition of its own.
const char kRegisterHelp[] =
    "What regsvr32 does: DllRegisterServer of MODULE (default: TravinUtility.dll\n"
    "beside travinutil.exe), machine-wide; with --user, DllInstall(TRUE, \"user\")\n"
    "for the current user only. A module registers in the view of its word size.\n";
#else
const char kRegisterHelp[] =
    "What regsvr32 does: DllRegisterServer of MODULE (default: TravinUtility.so\n"
    "beside travinutil, or the installed one), machine-wide; with --user,\n"
    "DllInstall(TRUE, \"user\") for the current user only.\n";
#endif

const char kUnregisterSynopsis[] = "  travinutil unregister [--user] [MODULE]\n";
const char kUnregisterHelp[] = "Removes what register wrote (DllUnregisterServer, or with --user\n"
                               "DllInstall(FALSE, \"user\")).\n";

const char kManifestSynopsis[] = "  travinutil manifest FILE            (- : standard input)\n";
const char kManifestHelp[] =
    "Prints the JSON report of the property-list FILE (XML or binary), the bytes\n"
    "that TravinUtility.IPA's GetManifestInfo gives, read directly without\n"
    "activating the object; FILE - is standard input. Exit status 1 when there\n"
    "is no report, with what is wrong with the file.\n";

// Goes into the table only where _WIN32 is not defined, with a null help text; the last line
// therefore sends the reader to reg /?, which prints kRegHelp. A change to the syntax has to be
// made in both texts.
const char kRegSynopsis[] =
    "  travinutil reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEP] [/d DATA] [/f]\n"
    "  travinutil reg query KEY [/v NAME | /ve] [/s]\n"
    "  travinutil reg delete KEY [/v NAME | /ve | /va] /f\n"
    "  travinutil reg export KEY FILE [/y]\n"
    "  travinutil reg import FILE\n"
    "      KEY: HKLM|HKCU|HKCR|HKU|HKCC\\SUBKEY; travinutil reg /? for more\n";

const char kSha1Synopsis[] =
    "  travinutil sha1 [TEXT]              (TEXT, @FILE; - or nothing: standard input)\n";
const char kSha1Help[] =
    "Prints the SHA-1 digest of the UTF-8 text as 40 lower-case hexadecimal digits.\n";

const char kKeygenSynopsis[] =
    "  travinutil keygen [--force]         (new key pair at the registry's paths)\n";
// The help of setup describes its --new-key-pair as keygen --force, so the meaning of --force is
// told in two places that must agree.
const char kKeygenHelp[] =
    "Creates an RSA key pair and a self-signed certificate (InitializeKeyPairAndCert)\n"
    "at PrivateKeyPath and CertificatePath, the key encrypted with the pass phrase of\n"
    "KeyPassPhraseFile. An existing pair is replaced only with --force.\n";

const char kEncryptSynopsis[] = "  travinutil encrypt --cert FILE [TEXT]\n";
const char kEncryptHelp[] = "Encrypts TEXT (@FILE; - or nothing: standard input) for the PEM\n"
                            "certificate in FILE (- for standard input) as an S/MIME message.\n";

const char kDecryptSynopsis[] =
    "  travinutil decrypt [FILE]           (the message; - or nothing: standard input)\n";
const char kDecryptHelp[] =
    "Decrypts an S/MIME message with the stored private key and certificate.\n";

const char kP12CnSynopsis[] =
    "  travinutil p12-cn [--password-file PWFILE] FILE\n"
    "      the password is the first line of PWFILE or of standard input\n"
    "      (at most 4096 bytes)\n";
// The limit counts the bytes before the line end, as ReadFirstLineWith does: it takes off "\n" or
// "\r\n" before it compares the length, so a line of exactly 4096 bytes passes a limit of 4096 and
// one of 4097 does not.
const char kP12CnHelp[] =
    "Prints the subject common name of the first certificate of the PKCS#12 FILE.\n"
    "The password is never taken from the command line: it is the first line of\n"
    "PWFILE (- for standard input), else of standard input; at a terminal it is\n"
    "asked for without echo. The line holds at most 4096 bytes before its line\n"
    "end; a longer one is a usage error (exit status 2).\n";

#ifdef _WIN32
// The doctor row of the table is unconditional, so this branch and the other must each define its
// synopsis and help. The setup texts exist in this branch alone, and their row stands under the
// same condition.
const char kDoctorSynopsis[] =
    "  travinutil doctor [--view 32|64|both] [--json]  (checks the Crypto set-up)\n";
// Status 5 for warnings is documented here, because the shared table that CommandHelp prints below
// this text runs from 0 to 4.
const char kDoctorHelp[] =
    "Checks, in each registry view (default both; 32-bit Windows has one), as the\n"
    "build of that word size will see it: TravinUtility.Crypto's registration and\n"
    "module file; QuellonClientFolder and the crypto library in it, of the view's\n"
    "word size (its PE header); that the library loads as the component loads it,\n"
    "binds every name, and its FIPS code (a view of the other word size is checked\n"
    "by the travinutil.exe beside that view's TravinUtility.dll, which can load its\n"
    "library); PrivateKeyPath and CertificatePath with folders that this account\n"
    "can write and no one else but SYSTEM and Administrators can; the pass-phrase\n"
    "file (present, 32 characters, no byte-order mark, an access control list that\n"
    "lets in only its owner, SYSTEM and Administrators); that the key opens with it\n"
    "and matches the certificate; the certificate's dates. One PASS, WARN or FAIL\n"
    "line per step, with the fix. Exit status 0 when nothing fails, else 1.\n"
    "  --json  one JSON array instead, an object per step: step, view (64, 32 or\n"
    "          null), verdict (PASS, WARN, FAIL), what, fix (null for none); exit\n"
    "          status 0 every step passed, 1 a FAIL, 5 warnings only\n";

const char kSetupSynopsis[] =
    "  travinutil setup --key-folder DIR [--client-folder DIR] [--client-folder32 DIR]\n"
    "                   [--client-folder64 DIR] [--view 32|64|both] [--account ACCOUNT]\n"
    "                   [--private-key FILE] [--certificate FILE] [--pass-phrase-file FILE]\n"
    "                   [--key-pair | --new-key-pair]\n";
const char kSetupHelp[] =
    "Sets up the Crypto side. Creates the key folder DIR (a full path to a folder of\n"
    "its own: not a drive's root, the Windows folder or one in it, ProgramData,\n"
    "Program Files or a profile itself) and the pass-phrase file in it, both owned\n"
    "by ACCOUNT (default: the user running setup) and open to it, SYSTEM and\n"
    "Administrators only, inheriting nothing, before any pass phrase is written; an\n"
    "existing folder and pass-phrase file get that list, and the file keeps its pass\n"
    "phrase. Then writes QuellonClientFolder, PrivateKeyPath (DIR\\private.pem),\n"
    "CertificatePath (DIR\\cert.pem) and KeyPassPhraseFile (DIR\\passphrase.txt)\n"
    "into each registry view asked for (default both; 32-bit Windows has one), each\n"
    "view with its client folder (--client-folder32, --client-folder64, or\n"
    "--client-folder for every view), and reads them back. A new pass phrase is\n"
    "written only where there is no key pair: a key made with the old one could no\n"
    "longer be opened (setup refuses, and changes nothing).\n"
    "  --key-pair  then makes a key pair, as keygen does, where there is none; an\n"
    "              existing pair stays as it is\n"
    "  --new-key-pair  a new pass phrase where the file is missing, and a new key\n"
    "              pair (keygen --force): messages encrypted for the old certificate\n"
    "              can then no longer be read\n"
    "  --private-key, --certificate, --pass-phrase-file  other files in DIR\n"
    "  --account  NAME, DOMAIN\\NAME or a SID (*S-1-5-18 for LocalSystem)\n"
    "Exit status: 0 done, 1 failed, 2 usage (nothing is changed).\n";
#else
const char kDoctorSynopsis[] = "  travinutil doctor [--json]          (checks the Crypto set-up)\n";
const char kDoctorHelp[] =
    "Checks, as the component will see them: the module's registration and file;\n"
    "registrations and user-store keys an earlier installation left behind;\n"
    "QuellonClientFolder and the crypto library in it (or VTL_LIBPATH); that the\n"
    "library loads and binds every name; the FIPS code; PrivateKeyPath and\n"
    "CertificatePath with writable folders; the pass-phrase file (present, 32\n"
    "characters, no byte-order mark, owner only); that the key opens with it and\n"
    "matches the certificate; the certificate's dates. One PASS, WARN or FAIL line\n"
    "per step, with the fix. Exit status 0 when nothing fails, else 1.\n"
    "  --json  one JSON array instead, an object per step: step, view (64, 32 or\n"
    "          null), verdict (PASS, WARN, FAIL), what, fix (null for none); exit\n"
    "          status 0 every step passed, 1 a FAIL, 5 warnings only\n";

#endif

// Usage appends these lines after those of the table, since help and --version have no row there.
// FindHelpTopic holds shorter synopses of the same two, to be changed along with these.
const char kGeneralSynopsis[] = "  travinutil help [COMMAND]           (or COMMAND --help)\n"
                                "  travinutil --version\n";
const char kVersionHelp[] = "Prints travinutil's version.\n";
const char kHelpHelp[] = "Prints the usage of every command, or what COMMAND does.\n";

// Pairs a code with its spelling for HResultText, which scans the array from the start and takes
// the first entry that matches.
struct NamedResult {
    HRESULT hr;
    const char* name;
};

// Writes the name once for both the value and the text. The # operator takes its argument
// unexpanded, so S_OK gives the text "S_OK" and not its number; passing the name through another
// macro first would lose that.
#define TRAVINUTIL_RESULT(name)                                                                    \
    { name, #name }
// Searched before the Win32 names, so a code that has a name of its own belongs here. On Windows
// the SELFREG_E_ codes come from olectl.h, which is why it is included above.
const NamedResult kResultNames[] = {
    TRAVINUTIL_RESULT(S_OK),
    TRAVINUTIL_RESULT(S_FALSE),
    TRAVINUTIL_RESULT(E_NOTIMPL),
    TRAVINUTIL_RESULT(E_NOINTERFACE),
    TRAVINUTIL_RESULT(E_POINTER),
    TRAVINUTIL_RESULT(E_ABORT),
    TRAVINUTIL_RESULT(E_FAIL),
    TRAVINUTIL_RESULT(E_UNEXPECTED),
    TRAVINUTIL_RESULT(E_ACCESSDENIED),
    TRAVINUTIL_RESULT(E_HANDLE),
    TRAVINUTIL_RESULT(E_OUTOFMEMORY),
    TRAVINUTIL_RESULT(E_INVALIDARG),
    TRAVINUTIL_RESULT(CLASS_E_NOAGGREGATION),
    TRAVINUTIL_RESULT(CLASS_E_CLASSNOTAVAILABLE),
    TRAVINUTIL_RESULT(REGDB_E_READREGDB),
    TRAVINUTIL_RESULT(REGDB_E_WRITEREGDB),
    TRAVINUTIL_RESULT(REGDB_E_KEYMISSING),
    TRAVINUTIL_RESULT(REGDB_E_INVALIDVALUE),
    TRAVINUTIL_RESULT(REGDB_E_CLASSNOTREG),
    TRAVINUTIL_RESULT(REGDB_E_IIDNOTREG),
    TRAVINUTIL_RESULT(SELFREG_E_TYPELIB),
    TRAVINUTIL_RESULT(SELFREG_E_CLASS),
    TRAVINUTIL_RESULT(CO_E_NOTINITIALIZED),
    TRAVINUTIL_RESULT(CO_E_CLASSSTRING),
    TRAVINUTIL_RESULT(CO_E_DLLNOTFOUND),
    TRAVINUTIL_RESULT(CO_E_ERRORINDLL),
    TRAVINUTIL_RESULT(RPC_E_CHANGED_MODE),
    TRAVINUTIL_RESULT(DISP_E_UNKNOWNINTERFACE),
    TRAVINUTIL_RESULT(DISP_E_MEMBERNOTFOUND),
    TRAVINUTIL_RESULT(DISP_E_PARAMNOTFOUND),
    TRAVINUTIL_RESULT(DISP_E_TYPEMISMATCH),
    TRAVINUTIL_RESULT(DISP_E_UNKNOWNNAME),
    TRAVINUTIL_RESULT(DISP_E_NONAMEDARGS),
    TRAVINUTIL_RESULT(DISP_E_BADVARTYPE),
    TRAVINUTIL_RESULT(DISP_E_EXCEPTION),
    TRAVINUTIL_RESULT(DISP_E_BADPARAMCOUNT),
    TRAVINUTIL_RESULT(DISP_E_PARAMNOTOPTIONAL),
    TRAVINUTIL_RESULT(TYPE_E_REGISTRYACCESS),
    TRAVINUTIL_RESULT(TYPE_E_LIBNOTREGISTERED),
    TRAVINUTIL_RESULT(TYPE_E_ELEMENTNOTFOUND),
    TRAVINUTIL_RESULT(TYPE_E_CANTLOADLIBRARY),
};
#undef TRAVINUTIL_RESULT

// Win32 errors that registry and loading calls give as HRESULT_FROM_WIN32.
const struct {
    // The bare Win32 code, not the HRESULT: HResultText compares it with the low 16 bits, so 193
    // matches 0x800700C1, and an entry above 65535 could never match.
    DWORD code;
    const char* name;
} kWin32Names[] = {
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND"},
    {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND"},
    {126, "ERROR_MOD_NOT_FOUND"},
    {127, "ERROR_PROC_NOT_FOUND"},
    {193, "ERROR_BAD_EXE_FORMAT"},
    {1009, "ERROR_REGISTRY_CORRUPT"},
};

} // namespace

// Every command's exit statuses; --help, help COMMAND and the manual page
// print this table, and docs/using.md holds a copy that a test compares.
const char kExitStatusTable[] =
    "exit status:\n"
    "  0  success\n"
    "  1  failed: no result, a check or step failed, or the output cannot be written\n"
    "     (reg: every failure, a bad command line included, as Windows' reg)\n"
    "  2  usage: a bad command line, or an argument file that cannot be read\n"
    "  3  activation failed: the class is not registered, or its module does not load\n"
    "  4  call failed: the method, or the module's registration, returned a failure\n";

// Not in the unnamed namespace because the header declares it extern; that declaration gives the
// constant external linkage, which a const array at namespace scope would not have by itself.
const char kRegHelp[] =
    "travinutil reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEP] [/d DATA] [/f] [/reg:32 | /reg:64]\n"
    "travinutil reg query KEY [/v NAME | /ve] [/s] [/reg:32 | /reg:64]\n"
    "travinutil reg delete KEY [/v NAME | /ve | /va] /f [/reg:32 | /reg:64]\n"
    "travinutil reg export KEY FILE [/y] [/reg:32 | /reg:64]\n"
    "travinutil reg import FILE [/reg:32 | /reg:64]\n"
    "\n"
    "  KEY     HKLM|HKCU|HKCR|HKU|HKCC[\\SUBKEY] (or the full root names)\n"
    "  TYPE    REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE\n"
    "  /reg:32, /reg:64  accepted; on Linux the store has one view, shared by both\n"
    "  export  writes a version 5 .reg file (UTF-16LE), as Windows' reg export does\n"
    "  import  reads REGEDIT4 and version 5 files, UTF-8 or UTF-16LE\n"
    "  Nothing prompts: overwriting needs /f (add) or /y (export); delete needs /f.\n"
    "  Exit status: 0 on success, 1 on any failure.\n";

// The order of the rows is the order of the usage text. Fields follow ToolCommand: name, synopsis,
// function, help. The name, synopsis and function must not be null, since they are compared,
// printed or called without a check here; help may be.
const std::vector<ToolCommand>& ToolCommands() {
    // Built on the first call and not changed afterwards, so the pointers that FindCommand gives
    // out stay valid until the program's statics are destroyed.
    static const std::vector<ToolCommand> table = {
        {"call", kCallSynopsis, &RunCall, kCallHelp},
        {"register", kRegisterSynopsis, &RunRegister, kRegisterHelp},
        {"unregister", kUnregisterSynopsis, &RunUnregister, kUnregisterHelp},
        {"manifest", kManifestSynopsis, &RunManifest, kManifestHelp},
#ifndef _WIN32
        {"reg", kRegSynopsis, &RunReg, nullptr},
#endif
        {"sha1", kSha1Synopsis, &RunSha1, kSha1Help},
        {"keygen", kKeygenSynopsis, &RunKeygen, kKeygenHelp},
        {"encrypt", kEncryptSynopsis, &RunEncrypt, kEncryptHelp},
        {"decrypt", kDecryptSynopsis, &RunDecrypt, kDecryptHelp},
        {"p12-cn", kP12CnSynopsis, &RunP12Cn, kP12CnHelp},
        {"doctor", kDoctorSynopsis, &RunDoctor, kDoctorHelp},
#ifdef _WIN32
        {"setup", kSetupSynopsis, &RunSetup, kSetupHelp},
#endif
    };
    return table;
}

// Compares the whole name with case, so "Sha1" or "sha" finds nothing. The result points into the
// shared table and is not the caller's to free; it is null for an unknown name, which the caller
// must check before using it.
const ToolCommand* FindCommand(const std::string& name) {
    for (const ToolCommand& command : ToolCommands()) {
        if (name == command.name)
            return &command;
    }
    return nullptr;
}

// Hands status back untouched, so that a caller can print and return in one statement, whether the
// text was asked for on standard output or follows a mistake on standard error.
int Usage(std::ostream& out, int status) {
    out << "usage:\n";
    for (const ToolCommand& command : ToolCommands())
        out << command.synopsis;
    out << kGeneralSynopsis << kExitStatusTable;
    return status;
}

// Returns success without looking at the stream. Where std::cout writes through CheckedOutput, a
// failed write shows up later, when FinishStandardOutput replaces kExitOk with kExitFailed.
int CommandHelp(const ToolCommand& command) {
    std::cout << "usage:\n" << command.synopsis;
    // The row of reg has no help text, and streaming a null char pointer is undefined behaviour.
    // For reg the output goes straight from the synopsis to the exit statuses.
    if (command.help != nullptr)
        std::cout << "\n" << command.help;
    std::cout << "\n" << kExitStatusTable;
    return kExitOk;
}

// The two topics carry a null run, so a result of this function is for CommandHelp, which reads
// just synopsis and help; a command that is to be run has to come from FindCommand.
const ToolCommand* FindHelpTopic(const std::string& name) {
    // help and --version are no commands of the table, but have their help.
    static const ToolCommand kHelp = {"help", "  travinutil help [COMMAND]\n", nullptr, kHelpHelp};
    static const ToolCommand kVersion = {"version", "  travinutil --version\n", nullptr,
                                         kVersionHelp};
    // Tested before the table, so a command given one of these names would be hidden from the
    // help.
    if (name == "help")
        return &kHelp;
    if (name == "version" || name == "--version")
        return &kVersion;
    return FindCommand(name);
}

std::string HResultText(HRESULT hr) {
    // Ten characters and the terminating NUL need 11 of these 16 bytes.
    char text[16];
    // HRESULT is signed and failures are negative; the cast gives %X the unsigned value that it
    // expects, so REGDB_E_CLASSNOTREG prints as 0x80040154.
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
    std::string out = text;
    for (const NamedResult& known : kResultNames) {
        if (known.hr == hr)
            return out + " (" + known.name + ")";
    }
    const unsigned value = static_cast<unsigned>(hr);
    // The upper half 0x8007 marks a failure that wraps a Win32 error, whose code is the lower
    // half. For 0x8007007E the lower half is 0x7E, or 126, and the result is "0x8007007E
    // (HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND))". E_ACCESSDENIED, 0x80070005, has the same upper
    // half but has already returned under its own name.
    if ((value & 0xFFFF0000u) == 0x80070000u) {
        for (const auto& known : kWin32Names) {
            if (known.code == (value & 0xFFFFu))
                return out + " (HRESULT_FROM_WIN32(" + known.name + "))";
        }
    }
    // A code in neither list is no error here: 0x80070020 passes the mask, matches no entry and
    // comes back as the bare number.
    return out;
}

// Adds the prefix and the line feed itself, so text should have neither.
int UsageError(const std::string& text) {
    std::cerr << "travinutil: " << text << "\n";
    return kExitUsage;
}

// The caller picks the status, because the HRESULT alone does not tell activation from the call.
// With kExitActivation, "cannot create" and 0x80040154 it prints "travinutil: cannot create:
// 0x80040154 (REGDB_E_CLASSNOTREG)" and returns 3.
int Failure(int status, const std::string& reason, HRESULT hr) {
    std::cerr << "travinutil: " << reason << ": " << HResultText(hr) << "\n";
    return status;
}

} // namespace travinutil
