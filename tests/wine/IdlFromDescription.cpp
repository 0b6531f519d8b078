/*
 * Builds the text of an IDL file by walking a type library description and joining strings. The
 * interfaces are written first, each with its methods, then the library block with its version,
 * language and coclasses inside the braces. A coclass holds just the IID of its default interface,
 * so the name is looked up among the library's interfaces, and an unknown IID throws. The result
 * is compared byte for byte with a committed file, so spaces, commas and line breaks here are part
 * of the contract.
 */
#include "IdlFromDescription.h"

#include <cstdio>
#include <stdexcept>

namespace travin {

std::string IdlUuid(const GUID& guid) {
    // The text takes 36 characters and the terminator. The first two bytes of Data4 form the
    // fourth group and the other six the last. The casts make the arguments fit the format
    // whatever integer types GUID uses on the platform.
    char text[40];
    std::snprintf(text, sizeof text, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned long>(guid.Data1), static_cast<unsigned>(guid.Data2),
                  static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

namespace {

const char kHeader[] = "// TravinUtility type library, compiled by widl into TYPELIB 1.\n"
                       "// Made from the interface description (component/TypeLibrary.cpp): the "
                       "test\n"
                       "// WineIdl.AgreesWithInterfaceDescription fails when the two differ.\n"
                       "\n"
                       "import \"oaidl.idl\";\n"
                       "import \"ocidl.idl\";\n";

// Parameters "a" and "b" with result "r" give "[in] BSTR a, [in] BSTR b, [out, retval] BSTR* r".
// Help strings are put in without escaping, so they must not hold quotes or backslashes.
std::string Method(const MethodDescription& method) {
    std::string text = "    [id(" + std::to_string(method.dispid) + "), helpstring(\"" +
                       method.helpString + "\")]\n    HRESULT " + method.name + "(";
    for (unsigned i = 0; i < method.paramCount; ++i) {
        if (i > 0)
            text += ", ";
        text += std::string("[in] BSTR ") + method.paramNames[i];
    }
    // A null name means that the method returns nothing to the caller. The comma is needed only
    // after an input parameter.
    if (method.retvalName != nullptr) {
        if (method.paramCount > 0)
            text += ", ";
        text += std::string("[out, retval] BSTR* ") + method.retvalName;
    }
    return text + ");\n";
}

std::string Interface(const InterfaceDescription& itf) {
    std::string text = "\n[\n    object,\n    uuid(" + IdlUuid(*itf.iid) + "),\n";
    // Each optional attribute brings its own comma; the list stays valid because helpstring and
    // pointer_default always follow.
    if (itf.dual)
        text += "    dual,\n";
    if (itf.nonExtensible)
        text += "    nonextensible,\n";
    if (itf.oleAutomation)
        text += "    oleautomation,\n";
    text += std::string("    helpstring(\"") + itf.helpString + "\"),\n" +
            "    pointer_default(unique)\n]\n" + "interface " + itf.name + " : IDispatch\n{\n";
    for (unsigned i = 0; i < itf.methodCount; ++i)
        text += Method(itf.methods[i]);
    return text + "};\n";
}

std::string InterfaceName(const TypeLibraryDescription& library, const IID& iid) {
    for (unsigned i = 0; i < library.interfaceCount; ++i) {
        if (IsEqualGUID(*library.interfaces[i].iid, iid))
            return library.interfaces[i].name;
    }
    // Throwing keeps a description that contradicts itself from becoming IDL text with a wrong or
    // empty interface name.
    throw std::runtime_error("a coclass names an interface that the library lacks");
}

std::string Coclass(const TypeLibraryDescription& library, const CoclassDescription& coclass) {
    return "\n    [\n        uuid(" + IdlUuid(*coclass.clsid) + "),\n        helpstring(\"" +
           coclass.helpString + "\")\n    ]\n    coclass " + coclass.name +
           "\n    {\n        [default] interface " +
           InterfaceName(library, *coclass.defaultInterface) + ";\n    };\n";
}

} // namespace

std::string IdlFromDescription(const TypeLibraryDescription& library) {
    std::string text = kHeader;
    // Interfaces come before the library block, since the coclasses inside it refer to them by
    // name.
    for (unsigned i = 0; i < library.interfaceCount; ++i)
        text += Interface(library.interfaces[i]);
    text += "\n[\n    uuid(" + IdlUuid(*library.libid) + "),\n    version(" +
            std::to_string(library.majorVersion) + "." + std::to_string(library.minorVersion) +
            "),\n    lcid(" + std::to_string(library.lcid) + "),\n    helpstring(\"" +
            library.helpString + "\")\n]\nlibrary " + library.name +
            "\n{\n    importlib(\"stdole2.tlb\");\n";
    for (unsigned i = 0; i < library.coclassCount; ++i)
        text += Coclass(library, library.coclasses[i]);
    return text + "};\n";
}

} // namespace travin
