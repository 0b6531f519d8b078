/*
 * Keeps travinutil's command table, turns command-line words into argument bytes and makes
 * late-bound COM calls with them. An argument passes from ReadCallArgument, as text or as a file
 * mapping, to CallMethodUsing, which turns it into a BSTR, invokes the method through IDispatch
 * and lends the result to a callback. CallMethod and CallAndPrint are layers over that call. COM
 * is initialised and released within each call, so no interface pointer outlives it. The call
 * functions print their failures and return an exit status, while the argument readers return
 * false and leave the message to their caller.
 */
#include "ToolSupport.h"

#include <oleauto.h>
#include <ole2.h>
#include <travin_platform_ext.h>

#include <TextUtilities.h>
#include <Win32Handles.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

namespace travinutil {

namespace {

std::vector<ToolCommand>& CommandTable() {
    // Built on first use, so registrations that run as static constructors in other files find a
    // live table whatever order the files are initialised in.
    static std::vector<ToolCommand> table;
    return table;
}

struct NamedResult {
    HRESULT hr;
    const char* name;
};

// The # operator takes its argument unexpanded, so the text is the constant's name while the first
// member is its value.
#define TRAVINUTIL_RESULT(name)                                                                    \
    { name, #name }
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

void TraceSink(const char* line, void*) {
    // The line comes without an ending, so one is added; the flush puts it out before the traced
    // code goes on.
    std::fputs(line, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Owns a COM initialisation of the calling thread.
class ComScope {
public:
    ComScope() : m_hr(CoInitialize(nullptr)) {}
    ~ComScope() {
        // S_FALSE, for a thread already initialised, is a success too and needs its own
        // CoUninitialize; a failed CoInitialize must not be balanced.
        if (SUCCEEDED(m_hr))
            CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    HRESULT result() const { return m_hr; }

private:
    HRESULT m_hr;
};

// A BSTR of the UTF-8 text, converted straight into it.
BSTR BstrFromUtf8(const char* text, size_t length) {
    // MultiByteToWideChar rejects a length of 0. Empty text becomes an empty BSTR, distinct from
    // the null BSTR of an isNull argument.
    if (length == 0)
        return SysAllocStringLen(nullptr, 0);
    // The first conversion only counts UTF-16 units, the second fills the BSTR. With an explicit
    // length no NUL is counted; SysAllocStringLen adds its own.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0);
    BSTR bstr = SysAllocStringLen(nullptr, static_cast<UINT>(size > 0 ? size : 0));
    if (bstr != nullptr && size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), bstr, size);
    return bstr;
}

// The call's arguments as VARIANTs, last first as DISPPARAMS holds them; each
// text is released once it is a BSTR.
class ArgumentVariants {
public:
    explicit ArgumentVariants(std::vector<CallArgument>& args) : m_variants(args.size()) {
        for (size_t i = 0; i < args.size(); ++i) {
            // With three arguments, args[0] lands in m_variants[2] and args[2] in m_variants[0].
            VARIANT& v = m_variants[args.size() - 1 - i];
            VariantInit(&v);
            V_VT(&v) = VT_BSTR;
            if (args[i].isNull)
                V_BSTR(&v) = nullptr;
            else if (args[i].file)
                V_BSTR(&v) = BstrFromUtf8(args[i].file->data(), args[i].file->size());
            else
                V_BSTR(&v) = BstrFromUtf8(args[i].text.data(), args[i].text.size());
            // Swapping with a temporary gives the memory back, which clear() need not do, so large
            // arguments are not all held in both encodings at once.
            std::string().swap(args[i].text);
            args[i].file.reset();
        }
    }
    ~ArgumentVariants() {
        // The caller of Invoke keeps ownership of its arguments, so their BSTRs are freed here
        // after the call.
        for (VARIANT& v : m_variants)
            VariantClear(&v);
    }
    ArgumentVariants(const ArgumentVariants&) = delete;
    ArgumentVariants& operator=(const ArgumentVariants&) = delete;
    VARIANT* data() { return m_variants.empty() ? nullptr : m_variants.data(); }
    UINT count() const { return static_cast<UINT>(m_variants.size()); }

private:
    std::vector<VARIANT> m_variants;
};

std::string TooLarge(const std::string& name) {
    return "cannot read " + name + ": an argument read from a file holds at most " +
           std::to_string(kMaxArgumentFileBytes) + " bytes";
}

// A regular file in one read of its size; anything else (a pipe, a device)
// in pieces, never more than the limit.
bool ReadAll(int fd, const std::string& name, std::string& text, std::string& error) {
    // The descriptor stays open on every path; closing it is up to the caller.
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        error = "cannot read " + name;
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        error = "cannot read " + name + ": it is a folder";
        return false;
    }
    text.clear();
    if (S_ISREG(status.st_mode)) {
        // An oversized regular file is refused before any memory is taken for it.
        if (static_cast<unsigned long long>(status.st_size) > kMaxArgumentFileBytes) {
            error = TooLarge(name);
            return false;
        }
        text.resize(static_cast<size_t>(status.st_size));
    }
    size_t done = 0;
    for (;;) {
        // The buffer is full. A 10-byte regular file fills its 10 bytes, grows to 11 for the
        // probe, reads 0 and is cut back to 10.
        if (done == text.size()) {
            // Growth stops at one byte past the limit, so this holds only once that extra byte has
            // really been read; input of exactly the limit passes.
            if (text.size() > kMaxArgumentFileBytes) {
                std::string().swap(text);
                error = TooLarge(name);
                return false;
            }
            // One byte past a regular file's size finds its end; other
            // files, and a file that grew meanwhile, grow by halves.
            const bool probe =
                S_ISREG(status.st_mode) && done == static_cast<size_t>(status.st_size);
            // A pipe's buffer starts at 65536 bytes, then grows to 131072, 196608 and, as half of
            // that exceeds 65536, 294912. A file that reports size 0 but has content gets one
            // probe byte and then grows the same way.
            const size_t more = probe ? 1 : std::max<size_t>(65536, done / 2);
            text.resize(std::min(done + more, kMaxArgumentFileBytes + 1));
        }
        const ssize_t got = ::read(fd, &text[done], text.size() - done);
        // A signal interrupted the read before any byte arrived, so it is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            std::string().swap(text);
            error = "cannot read " + name + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    // Cuts off the part of the buffer that no read filled.
    text.resize(done);
    return true;
}

} // namespace

ToolCommandRegistration::ToolCommandRegistration(const ToolCommand& command) {
    // Only the pointers are copied, so the command's texts must live as long as the table; string
    // literals do.
    CommandTable().push_back(command);
}

const std::vector<ToolCommand>& ToolCommands() {
    return CommandTable();
}

int UsageError(const std::string& text) {
    std::cerr << "travinutil: " << text << "\n";
    return kExitUsage;
}

std::string HResultText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
    std::string out = text;
    // This table goes first, so E_ACCESSDENIED appears under its own name although it also has the
    // Win32 form tested below.
    for (const NamedResult& known : kResultNames) {
        if (known.hr == hr)
            return out + " (" + known.name + ")";
    }
    const unsigned value = static_cast<unsigned>(hr);
    // The upper half 0x8007 marks a failure wrapped from Win32, with the error code in the lower
    // half: 0x80070002 gives code 2 and the name ERROR_FILE_NOT_FOUND.
    if ((value & 0xFFFF0000u) == 0x80070000u) {
        for (const auto& known : kWin32Names) {
            if (known.code == (value & 0xFFFFu))
                return out + " (HRESULT_FROM_WIN32(" + known.name + "))";
        }
    }
    return out;
}

// The platform layer's choice of store files, named for people.
std::string RegistryStoreInUse() {
    const char* machine = "";
    const char* user = "";
    TravinRegistryStorePaths(&machine, &user);
    if (std::strcmp(machine, user) == 0)
        return machine;
    return std::string(machine) + " (machine-wide) and " + user + " (this user's)";
}

bool SplitOptionValue(const std::string& word, std::string& name, std::string& value) {
    // The shortest match is "--a=". The name keeps its dashes and ends at the first equals sign,
    // so "--x=a=b" gives "--x" and "a=b"; "--=b" fails below for want of a name. The outputs are
    // untouched on false.
    if (word.size() < 4 || word.compare(0, 2, "--") != 0)
        return false;
    const size_t equals = word.find('=');
    if (equals == std::string::npos || equals < 3)
        return false;
    name = word.substr(0, equals);
    value = word.substr(equals + 1);
    return true;
}

int Failure(int status, const std::string& reason, HRESULT hr) {
    std::cerr << "travinutil: " << reason << ": " << HResultText(hr) << "\n";
    return status;
}

MappedFile::~MappedFile() {
    // The pair must be exactly what mmap returned and was asked for; the destructor does not check
    // for a failed mapping.
    munmap(const_cast<void*>(m_data), m_size);
}

bool ReadCallArgument(const std::string& arg, CallArgument& argument, std::string& error) {
    // Smaller files are read: mapping pays off for large ones only.
    const size_t kMapFrom = size_t(1) << 20;
    // A lone "@", "@-" and "@@x" are no file names and go straight to ReadArgumentText.
    if (arg.size() >= 2 && arg[0] == '@' && arg != "@-" && arg[1] != '@') {
        const std::string path = arg.substr(1);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            static_cast<unsigned long long>(status.st_size) >= kMapFrom &&
            static_cast<unsigned long long>(status.st_size) <= kMaxArgumentFileBytes) {
            const size_t size = static_cast<size_t>(status.st_size);
            void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            // The mapping stays valid after its descriptor is closed.
            close(fd);
            if (data != MAP_FAILED) {
                argument.file = std::make_shared<MappedFile>(data, size);
                return true;
            }
        } else if (fd >= 0) {
            close(fd);
        }
    }
    // Small, oversized, special and unopenable files, and a failed mmap, all end here, so
    // ReadArgumentText alone decides on the error message.
    return ReadArgumentText(arg, argument.text, error);
}

bool ReadArgumentText(const std::string& arg, std::string& text, std::string& error) {
    if (arg.size() < 2 || arg[0] != '@') {
        text = arg;
        return true;
    }
    if (arg[1] == '@') {
        // Dropping one sign turns "@@x" into the literal text "@x".
        text = arg.substr(1);
        return true;
    }
    // Descriptor 0 belongs to the process and is left open.
    if (arg == "@-")
        return ReadAll(0, "standard input", text, error);
    const std::string path = arg.substr(1);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path;
        return false;
    }
    const bool read = ReadAll(fd, path, text, error);
    close(fd);
    return read;
}

void EnableTrace() {
    TravinSetDebugOutputSink(&TraceSink, nullptr, nullptr);
}

std::vector<OLECHAR> WideFromUtf8(const std::string& text) {
    std::vector<OLECHAR> wide;
    if (!text.empty()) {
        int size =
            MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        if (size > 0) {
            wide.resize(static_cast<size_t>(size));
            MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                size);
        }
    }
    // The terminator is added even for empty text or a failed conversion, so data() can always be
    // passed as a wide C string; the vector's size counts it.
    wide.push_back(0);
    return wide;
}

std::string Utf8FromWide(const OLECHAR* text, size_t length) {
    if (text == nullptr || length == 0)
        return std::string();
    // The explicit length keeps embedded NULs and leaves the terminator out of the count; one unit
    // for the euro sign gives 3 bytes.
    int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr,
                                   nullptr);
    if (size <= 0)
        return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], size, nullptr,
                        nullptr);
    return out;
}

std::string ExecutableFolder() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return ".";
        // readlink cuts a long path silently and adds no NUL. Only a count below the buffer size
        // proves the path whole; a full buffer is doubled and read again.
        if (static_cast<size_t>(n) < buffer.size()) {
            const std::string_view folder =
                textutil::FolderPart(std::string_view(buffer.data(), static_cast<size_t>(n)));
            return folder.empty() ? "." : std::string(folder);
        }
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

int NotRegistered(const std::string& progId, HRESULT hr) {
    Failure(kExitActivation,
            "no class is registered as " + progId + " in the registry store " +
                RegistryStoreInUse(),
            hr);
    std::cerr << "travinutil: register the module with `travinutil register` "
                 "(or `travinutil register --user`)\n";
    return kExitActivation;
}

} // namespace

std::string DefaultModulePath() {
    const std::string folder = ExecutableFolder();
    const std::string beside = folder + "/TravinUtility.so";
    if (::access(beside.c_str(), F_OK) == 0)
        return beside;
    const std::string installed = folder + "/../lib/travinutility/TravinUtility.so";
    // realpath resolves the ".." and fails when the file is missing. The path beside the
    // executable is then returned although nothing is there, so later messages have a path to
    // name.
    char* canonical = ::realpath(installed.c_str(), nullptr);
    if (canonical == nullptr)
        return beside;
    const std::string path = canonical;
    // realpath allocates the result with malloc when given no buffer.
    std::free(canonical);
    return path;
}

void WriteUtf8(std::ostream& out, const OLECHAR* text, size_t length) {
    // A unit takes at most 3 UTF-8 bytes, so the converted piece stays within 192 KiB however long
    // the text is.
    constexpr size_t kPiece = 64 * 1024;
    std::string bytes;
    for (size_t done = 0; done < length;) {
        // For 70000 units the pieces are 65536 and 4464, or 65535 and 4465 when the first would
        // end on a high surrogate. Only a full piece with text after it is shortened, so a piece
        // never shrinks to 0.
        size_t piece = std::min(kPiece, length - done);
        // A surrogate pair stays in one piece.
        if (done + piece < length && text[done + piece - 1] >= 0xD800 &&
            text[done + piece - 1] <= 0xDBFF)
            --piece;
        bytes = Utf8FromWide(text + done, piece);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        done += piece;
    }
}

int CallMethod(const std::string& progId, const std::string& method, std::vector<CallArgument> args,
               std::string& result, bool& hasResult) {
    // A failed call, or one without a result, thus leaves no old text behind.
    result.clear();
    return CallMethodUsing(
        progId, method, std::move(args),
        [&result](BSTR text) { result = Utf8FromWide(text, SysStringLen(text)); }, hasResult);
}

int CallMethodUsing(const std::string& progId, const std::string& method,
                    std::vector<CallArgument> args, const ResultUser& use, bool& hasResult) {
    hasResult = false;
    // Declared before the object so that it is destroyed after it: the interface must be released
    // before CoUninitialize.
    ComScope com;
    if (FAILED(com.result()))
        return Failure(kExitActivation, "COM initialisation failed", com.result());

    CLSID clsid;
    std::vector<OLECHAR> name = WideFromUtf8(progId);
    // A leading brace selects the CLSID form; other text is looked up as a ProgID.
    HRESULT hr = !progId.empty() && progId[0] == '{' ? CLSIDFromString(name.data(), &clsid)
                                                     : CLSIDFromProgID(name.data(), &clsid);
    if (FAILED(hr))
        return NotRegistered(progId, hr);

    AutoCom<IDispatch> object;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(object.put()));
    IDispatch* const dispatch = object.get();
    // A ProgID may resolve to a CLSID that has no in-process server registered, so creation can
    // also end in the not-registered message.
    if (hr == REGDB_E_CLASSNOTREG)
        return NotRegistered(progId, hr);
    if (FAILED(hr) || dispatch == nullptr)
        return Failure(kExitActivation, "cannot create " + progId, FAILED(hr) ? hr : E_POINTER);

    int status = kExitOk;
    {
        std::vector<OLECHAR> methodName = WideFromUtf8(method);
        LPOLESTR names[] = {methodName.data()};
        DISPID dispid = DISPID_UNKNOWN;
        hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
        if (FAILED(hr)) {
            status = Failure(kExitDispatch, "no method " + method + " in " + progId, hr);
        } else {
            // Empties the texts and mappings in args; nothing after this may read them.
            ArgumentVariants variants(args);
            DISPPARAMS params = {variants.data(), nullptr, variants.count(), 0};
            AutoVARIANT held;
            VARIANT* ret = held.put();
            // Zeroed, so that members the callee leaves unset are null BSTRs, which can be freed.
            EXCEPINFO excep = EXCEPINFO();
            UINT argErr = 0;
            hr = dispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                  ret, &excep, &argErr);
            if (FAILED(hr)) {
                std::string reason = "calling " + method + " failed";
                // argErr indexes the reversed array: with three arguments, 0 means argument 3 and
                // 2 means argument 1.
                if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND)
                    reason += " (argument " + std::to_string(variants.count() - argErr) + ")";
                if (hr == DISP_E_EXCEPTION) {
                    // The caller of Invoke owns these three strings; the wrappers free them
                    // although the message does not use them.
                    AutoBSTR source(excep.bstrSource);
                    AutoBSTR description(excep.bstrDescription);
                    AutoBSTR helpFile(excep.bstrHelpFile);
                    // The callee's own code says more than the general DISP_E_EXCEPTION, so it is
                    // the one printed.
                    if (excep.scode != 0)
                        hr = excep.scode;
                }
                status = Failure(kExitDispatch, reason, hr);
            } else if (V_VT(ret) != VT_EMPTY) {
                hasResult = true;
                // Other types, such as numbers, are turned into text in place, so held still owns
                // whatever has to be freed.
                if (V_VT(ret) != VT_BSTR && FAILED(VariantChangeType(ret, ret, 0, VT_BSTR))) {
                    status = Failure(kExitDispatch, "the result of " + method + " is no text",
                                     DISP_E_TYPEMISMATCH);
                } else {
                    // The BSTR belongs to held and is gone after this block; use must neither free
                    // nor keep it.
                    use(V_BSTR(ret));
                }
            }
        }
    }
    return status;
}

int CallAndPrint(const std::string& progId, const std::string& method,
                 std::vector<CallArgument> args) {
    std::string result;
    bool hasResult = false;
    int status = CallMethod(progId, method, std::move(args), result, hasResult);
    // hasResult tells an empty string, printed as a blank line, from no result, which prints
    // nothing.
    if (status == kExitOk && hasResult) {
        std::cout << result << '\n';
        std::cout.flush();
    }
    return status;
}

} // namespace travinutil
