// The one description of TravinUtilityLib: library, coclasses, interfaces,
// methods and their DISPIDs. Dispatch and the TypeLib registry keys are
// driven by it where the platform has no type library of its own.
#pragma once

#include "TravinUtilityInterfaces.h"

namespace travin {

// Calls a method through its interface: args holds the [in] BSTRs in
// declaration order, result receives the [out, retval] BSTR (if any).
typedef HRESULT (*MethodCall)(IDispatch* self, BSTR* args, BSTR* result);

struct MethodDescription {
    DISPID dispid;
    const char* name;
    const char* helpString;
    const char* const* paramNames; // [in] BSTR parameters in declaration order
    unsigned paramCount;
    const char* retvalName; // [out, retval] BSTR, or null
    MethodCall call;
};

struct InterfaceDescription {
    const IID* iid;
    const char* name;
    const char* helpString;
    bool dual;
    bool oleAutomation;
    bool nonExtensible;
    const MethodDescription* methods;
    unsigned methodCount;
};

struct CoclassDescription {
    const CLSID* clsid;
    const char* name;
    const char* helpString;
    const IID* defaultInterface;
};

struct TypeLibraryDescription {
    const GUID* libid;
    const char* name;
    const char* helpString;
    WORD majorVersion;
    WORD minorVersion;
    LCID lcid;
    const InterfaceDescription* interfaces;
    unsigned interfaceCount;
    const CoclassDescription* coclasses;
    unsigned coclassCount;
};

const TypeLibraryDescription& TravinUtilityTypeLibrary();

// The interface of the library with this IID, or null.
const InterfaceDescription* FindInterfaceDescription(REFIID iid);

} // namespace travin
