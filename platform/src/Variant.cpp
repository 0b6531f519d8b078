// VARIANT life cycle and the conversions automation callers use.
#include <windows.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "Internal.h"

namespace {

// Accepts a listed base type, alone or with VT_BYREF or VT_ARRAY. Any other flag fails the test:
// VT_BYREF | VT_I4 is accepted, VT_VECTOR | VT_I4 is not.
bool knownType(VARTYPE vt) {
    switch (vt & VT_TYPEMASK) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_VARIANT:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_RECORD:
        return (vt & ~(VT_TYPEMASK | VT_BYREF | VT_ARRAY)) == 0;
    default:
        return false;
    }
}

// A source value reduced to one of a few kinds.
struct Scalar {
    // The kind says which field below holds the value; the others keep their defaults. Types that
    // scalarOf does not list, such as VT_DATE and VT_CY, stay Other, which convert refuses.
    enum Kind { Empty, Null, Signed, Unsigned, Real, Boolean, Text, Error, Other } kind = Other;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    bool b = false;
    // Borrowed from the VARIANT, which must outlive the Scalar; it is not freed here.
    BSTR text = nullptr;
};

Scalar scalarOf(const VARIANT& v) {
    Scalar s;
    switch (V_VT(&v)) {
    case VT_EMPTY:
        s.kind = Scalar::Empty;
        break;
    case VT_NULL:
        s.kind = Scalar::Null;
        break;
    case VT_I1:
        s.kind = Scalar::Signed;
        // Whether plain char is signed depends on the platform, so the cast makes sure that the
        // byte FF reads as -1.
        s.i = static_cast<signed char>(V_I1(&v));
        break;
    case VT_I2:
        s.kind = Scalar::Signed;
        s.i = V_I2(&v);
        break;
    case VT_I4:
        s.kind = Scalar::Signed;
        s.i = V_I4(&v);
        break;
    case VT_INT:
        s.kind = Scalar::Signed;
        s.i = V_INT(&v);
        break;
    case VT_I8:
        s.kind = Scalar::Signed;
        s.i = V_I8(&v);
        break;
    case VT_UI1:
        s.kind = Scalar::Unsigned;
        s.u = V_UI1(&v);
        break;
    case VT_UI2:
        s.kind = Scalar::Unsigned;
        s.u = V_UI2(&v);
        break;
    case VT_UI4:
        s.kind = Scalar::Unsigned;
        s.u = V_UI4(&v);
        break;
    case VT_UINT:
        s.kind = Scalar::Unsigned;
        s.u = V_UINT(&v);
        break;
    case VT_UI8:
        s.kind = Scalar::Unsigned;
        s.u = V_UI8(&v);
        break;
    case VT_R4:
        s.kind = Scalar::Real;
        s.d = V_R4(&v);
        break;
    case VT_R8:
        s.kind = Scalar::Real;
        s.d = V_R8(&v);
        break;
    case VT_BOOL:
        s.kind = Scalar::Boolean;
        // Any non-zero value counts as true, not just VARIANT_TRUE.
        s.b = V_BOOL(&v) != VARIANT_FALSE;
        break;
    case VT_BSTR:
        s.kind = Scalar::Text;
        s.text = V_BSTR(&v);
        break;
    case VT_ERROR:
        s.kind = Scalar::Error;
        break;
    default:
        break;
    }
    return s;
}

// %G drops trailing zeros and switches to an exponent for large or tiny values: with 15 digits,
// 0.5 gives "0.5" and 1e20 gives "1E+20".
std::string formatReal(double d, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*G", digits, d);
    return buffer;
}

// Widens each char to one UTF-16 unit, which is correct only for ASCII, such as the digits, signs
// and words that convert passes.
BSTR bstrFromAscii(const std::string& text) {
    std::u16string wide(text.begin(), text.end());
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// Text to number: decimal integers and reals with '.' as the decimal point.
HRESULT parseNumber(BSTR text, double& out, bool& integral, int64_t& whole) {
    // Integers are tried first and reported through whole, so they need not pass through a double,
    // which cannot hold every integer above 2^53. Here whole is set only when integral is true,
    // and a failure leaves all three outputs untouched.
    const std::string s = travin_platform::utf8FromUtf16(text);
    size_t start = 0, end = s.size();
    while (start < end && (s[start] == ' ' || s[start] == '\t')) {
        ++start;
    }
    while (end > start && (s[end - 1] == ' ' || s[end - 1] == '\t')) {
        --end;
    }
    const std::string t = s.substr(start, end - start);
    // Null, empty and blank text all end here: they are not read as 0.
    if (t.empty()) {
        return DISP_E_TYPEMISMATCH;
    }
    // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would look
    // like a new one.
    errno = 0;
    char* stop = nullptr;
    const long long ll = std::strtoll(t.c_str(), &stop, 10);
    // The integer counts only if it uses up all the text: "12" stops at the end, while "12.5"
    // stops at the point and goes on to strtod.
    if (stop == t.c_str() + t.size()) {
        if (errno == ERANGE) {
            return DISP_E_OVERFLOW;
        }
        integral = true;
        whole = ll;
        out = static_cast<double>(ll);
        return S_OK;
    }
    errno = 0;
    const double d = std::strtod(t.c_str(), &stop);
    // An infinite result with ERANGE is an overflow ("1e999"); a spelled-out infinity or NaN is a
    // type mismatch. ERANGE from a value too small for a double is not an error, since errno is
    // consulted only once the result has been refused.
    if (stop != t.c_str() + t.size() || std::isnan(d) || std::isinf(d)) {
        return errno == ERANGE ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
    }
    integral = false;
    out = d;
    return S_OK;
}

// The text is not trimmed, so " True" does not match, although parseNumber would accept blanks
// around a number.
bool equalsIgnoringCase(BSTR text, const char* word) {
    const std::string s = travin_platform::utf8FromUtf16(text);
    return lstrcmpiA(s.c_str(), word) == 0;
}

// The value as a signed 128-bit-safe pair: signed value or unsigned value.
HRESULT toInteger(const Scalar& s, bool& negative, uint64_t& magnitude) {
    // Sign and magnitude together cover the full ranges of both int64_t and uint64_t; the caller
    // then checks the range of its target type.
    switch (s.kind) {
    case Scalar::Empty:
        negative = false;
        magnitude = 0;
        return S_OK;
    case Scalar::Signed:
        negative = s.i < 0;
        // Negating as unsigned avoids signed overflow: the smallest int64_t gives a magnitude of
        // 2^63.
        magnitude = negative ? 0 - static_cast<uint64_t>(s.i) : static_cast<uint64_t>(s.i);
        return S_OK;
    case Scalar::Unsigned:
        negative = false;
        magnitude = s.u;
        return S_OK;
    case Scalar::Boolean:
        // True is -1 in automation, hence negative with magnitude 1.
        negative = s.b;
        magnitude = s.b ? 1 : 0;
        return S_OK;
    case Scalar::Real:
    case Scalar::Text: {
        double d = s.d;
        if (s.kind == Scalar::Text) {
            bool integral = false;
            int64_t whole = 0;
            HRESULT hr = parseNumber(s.text, d, integral, whole);
            // The words are tried only after the text has failed as a number. An overflow is not a
            // mismatch and is returned below.
            if (hr == DISP_E_TYPEMISMATCH) {
                if (equalsIgnoringCase(s.text, "True")) {
                    negative = true;
                    magnitude = 1;
                    return S_OK;
                }
                if (equalsIgnoringCase(s.text, "False")) {
                    negative = false;
                    magnitude = 0;
                    return S_OK;
                }
            }
            if (FAILED(hr)) {
                return hr;
            }
            if (integral) {
                negative = whole < 0;
                magnitude =
                    negative ? 0 - static_cast<uint64_t>(whole) : static_cast<uint64_t>(whole);
                return S_OK;
            }
        }
        // With the default rounding mode, 2.5 becomes 2 and 3.5 becomes 4.
        const double r = std::nearbyint(d); // round half to even
        // The limit is 2^64. Writing the test as a negated "less than" makes it catch NaN too, for
        // which every comparison is false.
        if (!(std::fabs(r) < 18446744073709551616.0)) {
            return DISP_E_OVERFLOW;
        }
        // Tested after rounding, so -0.4 becomes a zero that is not negative.
        negative = r < 0;
        magnitude = static_cast<uint64_t>(std::fabs(r));
        return S_OK;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// Text has to be a number here: "True" and "False" are a type mismatch, so the VT_BOOL branch of
// convert looks for them beforehand.
HRESULT toReal(const Scalar& s, double& out) {
    switch (s.kind) {
    case Scalar::Empty:
        out = 0;
        return S_OK;
    case Scalar::Signed:
        out = static_cast<double>(s.i);
        return S_OK;
    case Scalar::Unsigned:
        out = static_cast<double>(s.u);
        return S_OK;
    case Scalar::Real:
        out = s.d;
        return S_OK;
    case Scalar::Boolean:
        out = s.b ? -1.0 : 0.0;
        return S_OK;
    case Scalar::Text: {
        bool integral;
        int64_t whole;
        return parseNumber(s.text, out, integral, whole);
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// The conversions, one for each type that callers ask for. Each takes the
// source reduced to a scalar (never Null, Error or Other) and the source
// itself, whose type picks a real's digits.
HRESULT toBstrValue(VARIANT& out, const Scalar& s, const VARIANT& in, USHORT flags) {
    BSTR text = nullptr;
    switch (s.kind) {
    case Scalar::Empty:
        text = SysAllocStringLen(nullptr, 0);
        break;
    case Scalar::Signed:
        text = bstrFromAscii(std::to_string(s.i));
        break;
    case Scalar::Unsigned:
        text = bstrFromAscii(std::to_string(s.u));
        break;
    case Scalar::Real:
        text = bstrFromAscii(formatReal(s.d, V_VT(&in) == VT_R4 ? 7 : 15));
        break;
    case Scalar::Boolean:
        if ((flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) != 0) {
            text = bstrFromAscii(s.b ? "True" : "False");
        } else {
            text = bstrFromAscii(s.b ? "-1" : "0");
        }
        break;
    case Scalar::Text:
        text = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s.text), SysStringByteLen(s.text));
        if (s.text == nullptr) {
            text = SysAllocStringLen(nullptr, 0);
        }
        break;
    default:
        return DISP_E_TYPEMISMATCH;
    }
    if (text == nullptr) {
        return E_OUTOFMEMORY;
    }
    V_VT(&out) = VT_BSTR;
    V_BSTR(&out) = text;
    return S_OK;
}

HRESULT toBoolValue(VARIANT& out, const Scalar& s, const VARIANT&, USHORT) {
    bool value;
    if (s.kind == Scalar::Text && equalsIgnoringCase(s.text, "True")) {
        value = true;
    } else if (s.kind == Scalar::Text && equalsIgnoringCase(s.text, "False")) {
        value = false;
    } else {
        double d;
        const HRESULT hr = toReal(s, d);
        if (FAILED(hr)) {
            return hr;
        }
        value = d != 0;
    }
    V_VT(&out) = VT_BOOL;
    V_BOOL(&out) = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT toI4Value(VARIANT& out, const Scalar& s, const VARIANT&, USHORT) {
    bool negative;
    uint64_t magnitude;
    const HRESULT hr = toInteger(s, negative, magnitude);
    if (FAILED(hr)) {
        return hr;
    }
    if (negative ? magnitude > 0 - static_cast<uint64_t>(INT32_MIN) : magnitude > INT32_MAX) {
        return DISP_E_OVERFLOW;
    }
    V_I4(&out) = negative ? static_cast<LONG>(0 - static_cast<int64_t>(magnitude))
                          : static_cast<LONG>(magnitude);
    V_VT(&out) = VT_I4;
    return S_OK;
}

HRESULT toUi1Value(VARIANT& out, const Scalar& s, const VARIANT&, USHORT) {
    bool negative;
    uint64_t magnitude;
    const HRESULT hr = toInteger(s, negative, magnitude);
    if (FAILED(hr)) {
        return hr;
    }
    if (negative ? magnitude > 0 : magnitude > UINT8_MAX) {
        return DISP_E_OVERFLOW;
    }
    V_UI1(&out) = static_cast<BYTE>(magnitude);
    V_VT(&out) = VT_UI1;
    return S_OK;
}

struct Conversion {
    VARTYPE vt;
    HRESULT (*to)(VARIANT& out, const Scalar& s, const VARIANT& in, USHORT flags);
};

constexpr Conversion kConversions[] = {
    {VT_BSTR, toBstrValue},
    {VT_BOOL, toBoolValue},
    {VT_I4, toI4Value},
    {VT_UI1, toUi1Value},
};

HRESULT convert(VARIANT& out, const VARIANT& in, USHORT flags, VARTYPE vt) {
    const Scalar s = scalarOf(in);
    if (s.kind == Scalar::Other || s.kind == Scalar::Null || s.kind == Scalar::Error) {
        return DISP_E_TYPEMISMATCH;
    }
    for (const Conversion& conversion : kConversions) {
        if (conversion.vt == vt) {
            return conversion.to(out, s, in, flags);
        }
    }
    return DISP_E_TYPEMISMATCH;
}

} // namespace

// Sets up memory that holds no value yet. It releases nothing, so calling it on a live VARIANT
// would leak a string or reference. The value field itself is left alone.
EXTERN_C void STDAPICALLTYPE VariantInit(VARIANTARG* pvarg) {
    if (pvarg != nullptr) {
        V_VT(pvarg) = VT_EMPTY;
        pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
    }
}

EXTERN_C HRESULT STDAPICALLTYPE VariantClear(VARIANTARG* pvarg) {
    if (pvarg == nullptr) {
        return E_INVALIDARG;
    }
    const VARTYPE vt = V_VT(pvarg);
    // An unknown type is refused before anything is released, and the VARIANT stays as it was.
    if (!knownType(vt)) {
        return DISP_E_BADVARTYPE;
    }
    // A by-reference VARIANT points at storage that belongs to someone else, so only its type is
    // reset.
    if ((vt & (VT_BYREF | VT_ARRAY)) == 0) {
        switch (vt) {
        case VT_BSTR:
            SysFreeString(V_BSTR(pvarg));
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            // VT_DISPATCH can be released through the IUnknown member, since IDispatch derives
            // from IUnknown and shares the same slot of the union.
            if (V_UNKNOWN(pvarg) != nullptr) {
                V_UNKNOWN(pvarg)->Release();
            }
            break;
        default:
            break;
        }
    } else if ((vt & VT_ARRAY) != 0 && (vt & VT_BYREF) == 0) {
        return DISP_E_BADVARTYPE; // arrays are not supported here
    }
    // Once the type is VT_EMPTY, a second clear finds nothing to release.
    V_VT(pvarg) = VT_EMPTY;
    return S_OK;
}

EXTERN_C HRESULT STDAPICALLTYPE VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (pvargDest == nullptr || pvargSrc == nullptr) {
        return E_INVALIDARG;
    }
    // Without this test the copy would work, but would duplicate and free a string for nothing.
    if (pvargDest == pvargSrc) {
        return S_OK;
    }
    const VARTYPE vt = V_VT(pvargSrc);
    if (!knownType(vt) || ((vt & VT_ARRAY) != 0 && (vt & VT_BYREF) == 0)) {
        return DISP_E_BADVARTYPE;
    }
    // The bitwise copy is enough for plain values and for by-reference pointers, which keep
    // pointing at the same storage. Strings and interfaces need a share of their own, taken below.
    VARIANT copy = *pvargSrc;
    if ((vt & VT_BYREF) == 0) {
        if (vt == VT_BSTR && V_BSTR(pvargSrc) != nullptr) {
            // Copying by byte length keeps embedded NULs and odd lengths.
            V_BSTR(&copy) = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(V_BSTR(pvargSrc)),
                                                  SysStringByteLen(V_BSTR(pvargSrc)));
            if (V_BSTR(&copy) == nullptr) {
                return E_OUTOFMEMORY;
            }
        } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && V_UNKNOWN(pvargSrc) != nullptr) {
            V_UNKNOWN(pvargSrc)->AddRef();
        }
    }
    // The destination is cleared only once the copy is complete, so a failed allocation leaves it
    // intact. It must already hold a valid VARIANT, because its old content is released here.
    const HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        // The copy already owns its string or reference, which would leak if it were not released
        // here.
        VariantClear(&copy);
        return hr;
    }
    *pvargDest = copy;
    return S_OK;
}

EXTERN_C HRESULT STDAPICALLTYPE VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
    if (pvarDest == nullptr || pvargSrc == nullptr) {
        return E_INVALIDARG;
    }
    const VARTYPE vt = V_VT(pvargSrc);
    // Without VT_BYREF there is nothing to follow, and this is a plain VariantCopy.
    if ((vt & VT_BYREF) == 0) {
        return VariantCopy(pvarDest, pvargSrc);
    }
    if (!knownType(vt) || V_BYREF(pvargSrc) == nullptr) {
        return DISP_E_BADVARTYPE;
    }
    VARIANT value;
    VariantInit(&value);
    // Only VT_BYREF is removed: a by-reference array keeps VT_ARRAY, matches no case and is
    // refused by the default.
    const VARTYPE base = vt & ~VT_BYREF;
    switch (base) {
    case VT_VARIANT:
        // The VARIANT referred to may itself be by reference, so it is followed in turn.
        return VariantCopyInd(pvarDest, V_VARIANTREF(pvargSrc));
    case VT_I1:
    case VT_UI1:
        // Types of the same size share a case: the union stores the same bytes for each, and base
        // names the type afterwards.
        value.bVal = *V_UI1REF(pvargSrc);
        break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        value.iVal = *V_I2REF(pvargSrc);
        break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
        value.lVal = *V_I4REF(pvargSrc);
        break;
    case VT_R4:
        value.fltVal = *V_R4REF(pvargSrc);
        break;
    case VT_R8:
    case VT_DATE:
        value.dblVal = *V_R8REF(pvargSrc);
        break;
    case VT_I8:
    case VT_UI8:
    case VT_CY:
        value.llVal = *V_I8REF(pvargSrc);
        break;
    case VT_BSTR:
        // The string, like the interface below, is borrowed: VariantCopy makes the duplicate or
        // adds the reference, and value must not be cleared.
        value.bstrVal = *V_BSTRREF(pvargSrc);
        break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        value.punkVal = *V_UNKNOWNREF(pvargSrc);
        break;
    default:
        return DISP_E_BADVARTYPE;
    }
    V_VT(&value) = base;
    return VariantCopy(pvarDest, &value);
}

EXTERN_C HRESULT STDAPICALLTYPE VariantChangeTypeEx(VARIANTARG* pvargDest,
                                                    const VARIANTARG* pvarSrc, LCID, USHORT wFlags,
                                                    VARTYPE vt) {
    if (pvargDest == nullptr || pvarSrc == nullptr) {
        return E_INVALIDARG;
    }
    // The target has to be a plain type. A known type that convert cannot produce fails later,
    // with DISP_E_TYPEMISMATCH.
    if (!knownType(vt) || (vt & (VT_BYREF | VT_ARRAY)) != 0) {
        return DISP_E_BADVARTYPE;
    }
    // The work is done on a private copy with references followed, and the outcome is built in
    // result. This lets pvargDest and pvarSrc be the same VARIANT, and a failed conversion leaves
    // the destination untouched.
    VARIANT source;
    VariantInit(&source);
    HRESULT hr = VariantCopyInd(&source, pvarSrc);
    if (FAILED(hr)) {
        return hr;
    }
    VARIANT result;
    VariantInit(&result);
    // An equal type is just copied, so types that convert does not handle, such as VT_DATE, can
    // still be changed to themselves.
    if (V_VT(&source) == vt) {
        hr = VariantCopy(&result, &source);
    } else {
        hr = convert(result, source, wFlags, vt);
    }
    VariantClear(&source);
    if (FAILED(hr)) {
        return hr;
    }
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    *pvargDest = result;
    return S_OK;
}

// The locale passed on has no effect, as VariantChangeTypeEx ignores that parameter.
EXTERN_C HRESULT STDAPICALLTYPE VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc,
                                                  USHORT wFlags, VARTYPE vt) {
    return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}
