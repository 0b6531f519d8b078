// The boundary that every method of the objects shares: what the caller
// sees is S_OK and a new BSTR (empty after any failure), or E_POINTER for a
// null result pointer; no exception leaves a method.
#pragma once

#include "Conversions.h"

#include <Win32Handles.h>

#include <windows.h>

namespace travin {

// Runs body(AutoBSTR& result), which converts the arguments, calls the
// operation and sets result. An exception that leaves body drops what it
// made and is handed to escaped() inside the catch block, where escaped may
// rethrow it to look at it and must not let anything out. The result is
// then the one body made, or the empty BSTR.
template <typename Body, typename Escaped>
HRESULT BstrMethod(BSTR* out, Body&& body, Escaped&& escaped) noexcept {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    AutoBSTR result;
    try {
        body(result);
    } catch (...) {
        result.reset();
        escaped();
    }
    *out = result ? result.release() : EmptyBstr();
    return S_OK;
}

// The same for a method without a result.
template <typename Body, typename Escaped>
HRESULT VoidMethod(Body&& body, Escaped&& escaped) noexcept {
    try {
        body();
    } catch (...) {
        escaped();
    }
    return S_OK;
}

} // namespace travin
