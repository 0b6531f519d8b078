// Threads, GUID text and VARIANT conversions.
#include <oleauto.h>

#include "TestSupport.h"

#include <atomic>
#include <thread>

#include <unistd.h>

namespace {

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
    EnterCriticalSection(&cs);
    // The owning thread takes the section a second time without blocking, so two
    // LeaveCriticalSection calls are needed before another thread can enter.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    // Starts as TRUE so that the FALSE checked below has to come from the other thread's failed
    // attempt.
    BOOL otherGotIt = TRUE;
    std::thread([&] { otherGotIt = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherGotIt);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    // Both levels are released by now, so the attempt succeeds. The thread that took the section
    // must also leave it, because ownership is tied to the thread and the section is deleted next.
    std::thread([&] {
        otherGotIt = TryEnterCriticalSection(&cs);
        if (otherGotIt) {
            LeaveCriticalSection(&cs);
        }
    }).join();
    EXPECT_TRUE(otherGotIt);
    DeleteCriticalSection(&cs);
}

TEST(Threads, IdsInterlockedCountersAndLocales) {
    const DWORD mine = GetCurrentThreadId();
    // Starts equal to `mine`, so the inequality below fails unless the new thread stores its own
    // id.
    DWORD other = mine;
    LCID otherLocale = 0;
    EXPECT_TRUE(SetThreadLocale(LOCALE_SYSTEM_DEFAULT));
    EXPECT_EQ(GetThreadLocale(), 0x0800u);
    // The locale set above belongs to the calling thread; a new thread starts with the user
    // default instead.
    std::thread([&] {
        other = GetCurrentThreadId();
        otherLocale = GetThreadLocale();
    }).join();
    EXPECT_NE(other, mine);
    EXPECT_EQ(otherLocale, GetUserDefaultLCID());
    // Puts this thread's locale back so that later tests in the same process do not inherit the
    // system default.
    SetThreadLocale(GetUserDefaultLCID());
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));

    // Four threads add 10000 each, so one lost update would leave less than 40000.
    LONG volatile counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&counter] {
            for (int i = 0; i < 10000; ++i) {
                InterlockedIncrement(&counter);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 40000);
    // Decrement returns the new value, while the exchanges return the old one. Comparing with 4
    // finds 5 and stores nothing; comparing with 5 stores 7, and both calls return 5.
    EXPECT_EQ(InterlockedDecrement(&counter), 39999);
    EXPECT_EQ(InterlockedExchange(&counter, 5), 39999);
    EXPECT_EQ(InterlockedCompareExchange(&counter, 7, 4), 5);
    EXPECT_EQ(InterlockedCompareExchange(&counter, 7, 5), 5);
    EXPECT_EQ(counter, 7);
}

TEST(Guid, TextRoundTripsAndBadTextIsRefused) {
    const GUID id = {0xC5A43980, 0xAD5F, 0x44BE, {0x9C, 0x2B, 0xB2, 0x1B, 0x28, 0x48, 0xC6, 0x60}};
    // Two braces, 32 hex digits and four hyphens make 38 characters; the NUL is the 39th. A buffer
    // of 38 therefore gives 0.
    OLECHAR text[39];
    EXPECT_EQ(StringFromGUID2(id, text, 38), 0);
    ASSERT_EQ(StringFromGUID2(id, text, 39), 39);
    EXPECT_EQ(u16(text), u"{C5A43980-AD5F-44BE-9C2B-B21B2848C660}");
    CLSID parsed;
    ASSERT_EQ(CLSIDFromString(u"{c5a43980-ad5f-44be-9c2b-b21b2848c660}", &parsed), S_OK);
    EXPECT_TRUE(parsed == id);
    // One digit short here, and no closing brace on the next line.
    EXPECT_EQ(CLSIDFromString(u"{C5A43980-AD5F-44BE-9C2B-B21B2848C66}", &parsed), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(u"{C5A43980-AD5F-44BE-9C2B-B21B2848C660", &parsed), CO_E_CLASSSTRING);
    IID iid;
    EXPECT_EQ(IIDFromString(u"{00020400-0000-0000-C000-000000000046}", &iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, IID_IDispatch));
    EXPECT_TRUE(IsEqualIID(__uuidof(IDispatch), IID_IDispatch));
    // G is no hex digit. IIDFromString reports bad text as E_INVALIDARG, where CLSIDFromString
    // gives CO_E_CLASSSTRING.
    EXPECT_EQ(IIDFromString(u"{00020400-0000-0000-C000-00000000004G}", &iid), E_INVALIDARG);
    LPOLESTR allocated = nullptr;
    ASSERT_EQ(StringFromCLSID(IID_IUnknown, &allocated), S_OK);
    EXPECT_EQ(u16(allocated), u"{00000000-0000-0000-C000-000000000046}");
    // StringFromCLSID allocates the text with the COM task allocator, and the caller must free it.
    CoTaskMemFree(allocated);
}

// One conversion to text: `real` supplies the input for VT_R8, `bits` for the other types, and
// `flags` goes to VariantChangeType.
struct ToText {
    const char* name;
    VARTYPE vt;
    LONGLONG bits;
    double real;
    USHORT flags;
    std::u16string expected;
};

TEST(Variant, ChangesToText) {
    const std::vector<ToText> cases = {
        {"I4", VT_I4, -42, 0, 0, u"-42"},
        {"UI1", VT_UI1, 200, 0, 0, u"200"},
        {"I8", VT_I8, 1234567890123LL, 0, 0, u"1234567890123"},
        {"BoolNumeric", VT_BOOL, VARIANT_TRUE, 0, 0, u"-1"},
        {"BoolAlpha", VT_BOOL, VARIANT_FALSE, 0, VARIANT_ALPHABOOL, u"False"},
        {"R8", VT_R8, 0, 2.5, 0, u"2.5"},
        {"R8Large", VT_R8, 0, 1e20, 0, u"1E+20"},
        {"Empty", VT_EMPTY, 0, 0, 0, u""},
    };
    for (const ToText& c : cases) {
        VARIANT in, out;
        VariantInit(&in);
        VariantInit(&out);
        V_VT(&in) = c.vt;
        // The value must go into the union member that matches the type. VT_I8 and VT_EMPTY share
        // the last branch.
        if (c.vt == VT_R8) {
            V_R8(&in) = c.real;
        } else if (c.vt == VT_BOOL) {
            V_BOOL(&in) = static_cast<VARIANT_BOOL>(c.bits);
        } else if (c.vt == VT_UI1) {
            V_UI1(&in) = static_cast<BYTE>(c.bits);
        } else if (c.vt == VT_I4) {
            V_I4(&in) = static_cast<LONG>(c.bits);
        } else {
            V_I8(&in) = c.bits;
        }
        ASSERT_EQ(VariantChangeType(&out, &in, c.flags, VT_BSTR), S_OK) << c.name;
        ASSERT_EQ(V_VT(&out), VT_BSTR);
        EXPECT_EQ(std::u16string(V_BSTR(&out), SysStringLen(V_BSTR(&out))), c.expected) << c.name;
        VariantClear(&out);
    }
}

TEST(Variant, TextToNumbersCopiesAndReferences) {
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    V_VT(&in) = VT_BSTR;
    V_BSTR(&in) = SysAllocString(u" 123 ");
    ASSERT_EQ(VariantChangeType(&out, &in, 0, VT_I4), S_OK);
    EXPECT_EQ(V_VT(&out), VT_I4);
    EXPECT_EQ(V_I4(&out), 123);
    // 123 fits an unsigned byte; 300, below, is past 255 and overflows.
    EXPECT_EQ(VariantChangeType(&out, &in, 0, VT_UI1), S_OK);
    // Frees the old string and stores the new pointer in the variant, so `in` stays a valid
    // VT_BSTR.
    SysReAllocString(&V_BSTR(&in), u"300");
    EXPECT_EQ(VariantChangeType(&out, &in, 0, VT_UI1), DISP_E_OVERFLOW);
    SysReAllocString(&V_BSTR(&in), u"abc");
    EXPECT_EQ(VariantChangeType(&out, &in, 0, VT_I4), DISP_E_TYPEMISMATCH);
    SysReAllocString(&V_BSTR(&in), u"true");
    ASSERT_EQ(VariantChangeType(&out, &in, 0, VT_BOOL), S_OK);
    EXPECT_EQ(V_BOOL(&out), VARIANT_TRUE);

    // A BSTR with an embedded NUL is copied whole; a by-reference BSTR is followed.
    const OLECHAR raw[] = {u'a', 0, u'b'};
    SysFreeString(V_BSTR(&in));
    V_BSTR(&in) = SysAllocStringLen(raw, 3);
    ASSERT_EQ(VariantCopy(&out, &in), S_OK);
    EXPECT_EQ(SysStringLen(V_BSTR(&out)), 3u);
    EXPECT_NE(V_BSTR(&out), V_BSTR(&in));
    VARIANT ref;
    VariantInit(&ref);
    V_VT(&ref) = VT_BSTR | VT_BYREF;
    V_BSTRREF(&ref) = &V_BSTR(&in);
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(SysStringLen(V_BSTR(&out)), 3u);
    // Clearing a by-reference variant leaves the string alone, so `in` still owns it and is
    // cleared separately.
    EXPECT_EQ(VariantClear(&ref), S_OK);
    VariantClear(&out);
    VariantClear(&in);

    // VT_NULL has no text form, unlike VT_EMPTY, which converts to an empty string.
    V_VT(&in) = VT_NULL;
    EXPECT_EQ(VariantChangeType(&out, &in, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    V_VT(&in) = 0x0FFF;
    EXPECT_EQ(VariantClear(&in), DISP_E_BADVARTYPE);
}

} // namespace
