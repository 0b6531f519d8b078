// VARIANT, IDispatch and type information.
#ifndef TRAVIN_PLATFORM_OAIDL_H
#define TRAVIN_PLATFORM_OAIDL_H

#include <unknwn.h>

// ---------------------------------------------------------------- VARIANT
enum VARENUM {
    // These numbers go into the 16-bit vt field of VARIANT and are fixed by OLE Automation, so
    // they can't be renumbered; gaps such as 15 and 33 to 35 must stay gaps.
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_PTR = 26,
    VT_SAFEARRAY = 27,
    VT_CARRAY = 28,
    VT_USERDEFINED = 29,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_RECORD = 36,
    VT_INT_PTR = 37,
    VT_UINT_PTR = 38,
    VT_FILETIME = 64,
    VT_BLOB = 65,
    VT_CLSID = 72,
    // From here to VT_RESERVED the values are single bits combined with a base type, not types of
    // their own. A reference to a LONG is VT_BYREF | VT_I4 = 0x4003, so a test for VT_I4 by
    // equality misses it.
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_RESERVED = 0x8000,
    VT_ILLEGAL = 0xffff,
    VT_ILLEGALMASKED = 0xfff,
    // Masks off the modifier bits to leave the base type: 0x4003 & 0xfff = 3, which is VT_I4. Test
    // VT_ARRAY and VT_BYREF before masking, because the result no longer shows them.
    VT_TYPEMASK = 0xfff
};

// True is -1, with all the bits set, not the 1 of a BOOL. Storing TRUE in a boolVal gives a value
// that compares unequal to VARIANT_TRUE, so convert explicitly and test against VARIANT_FALSE.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

// Currency as a 64-bit integer scaled by 10,000: 1.5 is held as int64 = 15000. Lo comes before Hi,
// so the two halves line up with int64 on a little-endian machine only.
typedef union tagCY {
    struct {
        ULONG Lo;
        LONG Hi;
    };
    LONGLONG int64;
} CY, *LPCY;

// The value is the 96-bit integer Hi32:Lo64 divided by ten to the power of scale, with the sign
// kept apart. 12.34 has Lo64 = 1234 and scale = 2. The order of the fields matters because this
// structure is laid over a whole VARIANT.
typedef struct tagDEC {
    USHORT wReserved;
    BYTE scale;
    BYTE sign;
    ULONG Hi32;
    ULONGLONG Lo64;
} DECIMAL, *LPDECIMAL;

// Left incomplete in this header: arrays are handled here through pointers, and code that needs
// the bounds or elements needs the full definition.
struct tagSAFEARRAY;
typedef struct tagSAFEARRAY SAFEARRAY, *LPSAFEARRAY;

// Declared ahead of its body because the body holds a VARIANT* of its own, for variants that refer
// to other variants.
struct tagVARIANT;
typedef struct tagVARIANT VARIANT, *LPVARIANT;
typedef VARIANT VARIANTARG, *LPVARIANTARG;

// A tagged union: vt says which payload member holds the value, and reading another one
// reinterprets its bytes. With 64-bit pointers it takes 24 bytes, 8 for the header and 16 for the
// largest payload, the pair of record pointers. Code built separately relies on this layout, so
// members can't be moved.
struct tagVARIANT {
    union {
        struct {
            VARTYPE vt;
            // The three reserved words fill the header to 8 bytes, which puts the payload at
            // offset 8, aligned for 64-bit values and pointers.
            WORD wReserved1;
            WORD wReserved2;
            WORD wReserved3;
            union {
                LONGLONG llVal;
                LONG lVal;
                BYTE bVal;
                SHORT iVal;
                FLOAT fltVal;
                DOUBLE dblVal;
                // Two bytes wide, so writing it leaves the rest of the payload as it was. Read it
                // back through boolVal, not through lVal.
                VARIANT_BOOL boolVal;
                SCODE scode;
                CY cyVal;
                DATE date;
                // Under Automation rules a by-value VT_BSTR variant owns this string, as it owns
                // one reference on punkVal or pdispVal. Copying the structure with plain
                // assignment makes two owners of one resource; VariantCopy gives the copy its own.
                BSTR bstrVal;
                IUnknown* punkVal;
                IDispatch* pdispVal;
                SAFEARRAY* parray;
                // The pointer members from here to byref go with VT_BYREF. They point at storage
                // that belongs to someone else, which must outlive the variant and is not freed
                // when the variant is cleared.
                BYTE* pbVal;
                SHORT* piVal;
                LONG* plVal;
                LONGLONG* pllVal;
                FLOAT* pfltVal;
                DOUBLE* pdblVal;
                VARIANT_BOOL* pboolVal;
                SCODE* pscode;
                CY* pcyVal;
                DATE* pdate;
                BSTR* pbstrVal;
                IUnknown** ppunkVal;
                IDispatch** ppdispVal;
                SAFEARRAY** pparray;
                VARIANT* pvarVal;
                PVOID byref;
                CHAR cVal;
                USHORT uiVal;
                ULONG ulVal;
                ULONGLONG ullVal;
                INT intVal;
                UINT uintVal;
                DECIMAL* pdecVal;
                CHAR* pcVal;
                USHORT* puiVal;
                ULONG* pulVal;
                ULONGLONG* pullVal;
                INT* pintVal;
                UINT* puintVal;
                // Used with VT_RECORD: pRecInfo describes the memory at pvRecord, so the two have
                // to be set and copied together.
                struct {
                    PVOID pvRecord;
                    IRecordInfo* pRecInfo;
                };
            };
        };
        // Overlays the whole header as well as the payload, and its wReserved shares storage with
        // vt. Assign decVal first and set vt = VT_DECIMAL afterwards; in the other order the
        // assignment overwrites the type tag.
        DECIMAL decVal;
    };
};

// ---------------------------------------------------------------- IDispatch and type info
typedef struct tagDISPPARAMS {
    // Arguments are stored last to first: for f(a, b, c) passed by position, rgvarg[0] is c and
    // rgvarg[2] is a. Named arguments come before the positional ones.
    VARIANTARG* rgvarg;
    // Entry i names the argument in rgvarg[i], so this array has cNamedArgs entries, not cArgs.
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    // Already counted in cArgs: with cArgs = 3 and cNamedArgs = 1, two arguments are positional.
    UINT cNamedArgs;
} DISPPARAMS;

typedef struct tagEXCEPINFO {
    // An error is reported either here or in scode, with the other one zero, so a reader has to
    // look at both.
    WORD wCode;
    WORD wReserved;
    // The three strings pass to the caller of Invoke, who frees them with SysFreeString.
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    // When this is set, the texts may not be filled in yet; the caller runs it on this structure
    // before reading them.
    HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(struct tagEXCEPINFO*);
    SCODE scode;
} EXCEPINFO, *LPEXCEPINFO;

// Bits for the wFlags argument of Invoke. They can be combined: a caller that can't tell a method
// from a property read passes 0x1 | 0x2 = 0x3.
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
// The id that GetIDsOfNames stores for a name it doesn't know. It is negative, so it can't be
// confused with the ids of ordinary members, which start at zero.
#define DISPID_UNKNOWN (-1)
#define MEMBERID_NIL DISPID_UNKNOWN

typedef enum tagTYPEKIND {
    TKIND_ENUM = 0,
    TKIND_RECORD,
    TKIND_MODULE,
    TKIND_INTERFACE,
    TKIND_DISPATCH,
    TKIND_COCLASS,
    TKIND_ALIAS,
    TKIND_UNION,
    // One past the last kind, 8 here; a bound for range checks and not a kind itself.
    TKIND_MAX
} TYPEKIND;

typedef enum tagINVOKEKIND {
    // Single bits, the first three equal to the DISPATCH_ flags above, so a function's kind can be
    // tested directly against wFlags.
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
    INVOKE_PROPERTYPUTREF = 8
} INVOKEKIND;

typedef enum tagSYSKIND { SYS_WIN16 = 0, SYS_WIN32, SYS_MAC, SYS_WIN64 } SYSKIND;

// From here to IDLDESC the structures are only named. Pointers to them can be passed through the
// interfaces below, but their fields can't be read and their size isn't known with this header
// alone.
struct tagTYPEATTR;
typedef struct tagTYPEATTR TYPEATTR, *LPTYPEATTR;
struct tagFUNCDESC;
typedef struct tagFUNCDESC FUNCDESC, *LPFUNCDESC;
struct tagVARDESC;
typedef struct tagVARDESC VARDESC, *LPVARDESC;
struct tagTLIBATTR;
typedef struct tagTLIBATTR TLIBATTR, *LPTLIBATTR;
struct tagTYPEDESC;
typedef struct tagTYPEDESC TYPEDESC;
struct tagIDLDESC;
typedef struct tagIDLDESC IDLDESC;

// The order of the virtual methods is the binary contract: after the three slots of IUnknown these
// take slots 3 to 6. Inserting or reordering one makes separately built callers reach the wrong
// method.
struct IDispatch : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    // rgszNames[0] is the member and the further names are its parameters; rgDispId receives
    // cNames ids in the same order.
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                                    LCID lcid, DISPID* rgDispId) = 0;
    // dispIdMember usually comes from GetIDsOfNames, and riid is reserved and must be IID_NULL.
    // When an argument is at fault, puArgErr receives its index in rgvarg, which counts from the
    // last argument.
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid,
                                             WORD wFlags, DISPPARAMS* pDispParams,
                                             VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                             UINT* puArgErr) = 0;

protected:
    // Protected so that delete on an interface pointer doesn't compile; lifetime goes through
    // Release. It is left non-virtual because a virtual destructor would add entries to the table
    // and shift the slots that follow.
    ~IDispatch() = default;
};
// Ties the interface id to the type, which lets __mingw_uuidof find it, and so the typed
// QueryInterface of IUnknown.
__CRT_UUID_DECL(IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x46)

// Declared with Windows' slot order; this layer creates no type information
// objects of its own.
struct ITypeInfo : public IUnknown {
    // The structure stays the property of the type information object: hand it back through
    // ReleaseTypeAttr on the same object. GetFuncDesc and GetVarDesc pair with their own release
    // methods in the same way.
    virtual HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** ppVarDesc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames,
                                               UINT* pcNames) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
    // Same idea as in IDispatch, but without riid and lcid, so the two signatures aren't
    // interchangeable.
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames,
                                                    MEMBERID* pMemId) = 0;
    // Takes the object to call as pvInstance, since the type information describes a type and
    // holds no instance.
    virtual HRESULT STDMETHODCALLTYPE Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags,
                                             DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                             EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName,
                                                       BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                                       BSTR* pBstrHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID memid, INVOKEKIND invKind,
                                                  BSTR* pBstrDllName, BSTR* pBstrName,
                                                  WORD* pwOrdinal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID memid, INVOKEKIND invKind,
                                                      PVOID* ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                     PVOID* ppvObj) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMops(MEMBERID memid, BSTR* pBstrMops) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
    virtual void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
    virtual void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* pFuncDesc) = 0;
    virtual void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* pVarDesc) = 0;

protected:
    ~ITypeInfo() = default;
};
__CRT_UUID_DECL(ITypeInfo, 0x00020401, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x46)

struct ITypeLib : public IUnknown {
    // Returns the count itself, not an HRESULT with an out parameter as
    // IDispatch::GetTypeInfoCount does; don't test it with FAILED.
    virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) = 0;
    // The index is signed because -1 asks for the documentation of the library itself.
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName,
                                                       BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                                       BSTR* pBstrHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) = 0;
    // pcFound works both ways: on entry the room in the two arrays, on return the number of
    // matches stored.
    virtual HRESULT STDMETHODCALLTYPE FindName(LPOLESTR szNameBuf, ULONG lHashVal,
                                               ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                                               USHORT* pcFound) = 0;
    virtual void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;

protected:
    ~ITypeLib() = default;
};
__CRT_UUID_DECL(ITypeLib, 0x00020402, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x46)

struct IErrorInfo : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) = 0;
    // This getter and the other two that return text give the caller a BSTR to free.
    virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* pBstrSource) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pBstrDescription) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* pBstrHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* pdwHelpContext) = 0;

protected:
    ~IErrorInfo() = default;
};
__CRT_UUID_DECL(IErrorInfo, 0x1CF2B120, 0x547D, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1,
                0x19)

struct ISupportErrorInfo : public IUnknown {
    // The answer is in the code returned: S_OK for yes and S_FALSE for no. Both pass SUCCEEDED, so
    // compare with S_OK.
    virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};
__CRT_UUID_DECL(ISupportErrorInfo, 0xDF0B3D60, 0x548F, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B,
                0xE9, 0x1F)

#endif // TRAVIN_PLATFORM_OAIDL_H
