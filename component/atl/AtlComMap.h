// Interface maps: BEGIN_COM_MAP, COM_INTERFACE_ENTRY, END_COM_MAP.
#pragma once

#include <windows.h>

// Builds, for each class, a static table that pairs interface IDs with functions converting an
// object pointer to that interface. The class's _InternalQueryInterface passes its own pointer and
// this table to InternalQueryInterface. The three macros must be used in order inside the class
// body, since the first opens a function and an array that the last one closes.
typedef void* (*_ATL_CASTFUNC)(void* pThis);

struct _ATL_INTMAP_ENTRY {
    const IID* piid; // null ends the map
    _ATL_CASTFUNC pfnCast;
};

template <class T, class I> void* AtlCastTo(void* pThis) {
    return static_cast<I*>(static_cast<T*>(pThis));
}

// The first entry also answers IID_IUnknown.
#define BEGIN_COM_MAP(x)                                                                           \
public:                                                                                            \
    typedef x _ComMapClass;                                                                        \
    HRESULT _InternalQueryInterface(REFIID iid, void** ppvObject) {                                \
        return InternalQueryInterface(static_cast<_ComMapClass*>(this), _GetEntries(), iid,        \
                                      ppvObject);                                                  \
    }                                                                                              \
    static const _ATL_INTMAP_ENTRY* _GetEntries() {                                                \
        static const _ATL_INTMAP_ENTRY _entries[] = {
// Pastes the name onto IID_, so ICrypto needs a declared IID_ICrypto.
#define COM_INTERFACE_ENTRY(x) {&IID_##x, &AtlCastTo<_ComMapClass, x>},
#define END_COM_MAP()                                                                              \
    { nullptr, nullptr }                                                                           \
    }                                                                                              \
    ;                                                                                              \
    return _entries;                                                                               \
    }
