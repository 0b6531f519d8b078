# Writes the .def file of one libVTLcrypto library from the binding list:
# every name of VTL_CRYPTO_BINDINGS, in binding order, exported from its
# vtl_<name> implementation; with OPTIONAL=ON also the names of
# VTL_CRYPTO_OPTIONAL_BINDINGS (pqueue_size).
#   cmake -DLIST=OpenSSL/CryptoBindingList.h -DLIBRARY=libVTLcrypto_1_0_0_4
#         -DOPTIONAL=ON -DOUTPUT=out.def -P MakeDef.cmake
cmake_policy(SET CMP0007 NEW)
file(READ "${LIST}" _text)
# Neither line continuations nor list separators nor brackets may reach the
# list commands below.
string(REPLACE "\\" " " _text "${_text}")
string(REPLACE ";" "," _text "${_text}")
string(REPLACE "[" "(" _text "${_text}")
string(REPLACE "]" ")" _text "${_text}")

# The body of the macro defined by the first line that matches start: every
# line after it up to the first that is no F(...) or V(...) entry.
function(_entries start out)
    string(FIND "${_text}" "${start}" _at)
    if(_at EQUAL -1)
        message(FATAL_ERROR "${LIST}: no ${start}")
    endif()
    string(SUBSTRING "${_text}" ${_at} -1 _rest)
    string(REPLACE "\n" ";" _lines "${_rest}")
    list(REMOVE_AT _lines 0)
    set(_names "")
    foreach(_line IN LISTS _lines)
        if(_line MATCHES "^[ \t]*[FV]\\([^,]*, *([A-Za-z_][A-Za-z0-9_]*) *,")
            list(APPEND _names ${CMAKE_MATCH_1})
        else()
            break()
        endif()
    endforeach()
    set(${out} "${_names}" PARENT_SCOPE)
endfunction()

_entries("#define VTL_CRYPTO_BINDINGS(F, V)" _names)
_entries("#define VTL_CRYPTO_OPTIONAL_BINDINGS(F)" _optional)

list(LENGTH _names _count)
if(DEFINED EXPECTED_COUNT AND NOT _count EQUAL EXPECTED_COUNT)
    message(FATAL_ERROR "${LIST}: ${_count} names, expected ${EXPECTED_COUNT}")
endif()
list(REMOVE_DUPLICATES _names)
list(LENGTH _names _unique)
if(NOT _unique EQUAL _count)
    message(FATAL_ERROR "${LIST}: a name appears twice")
endif()
if(OPTIONAL)
    list(APPEND _names ${_optional})
endif()

set(_def "LIBRARY \"${LIBRARY}.dll\"\nEXPORTS\n")
foreach(_name IN LISTS _names)
    string(APPEND _def "    ${_name} = vtl_${_name}\n")
endforeach()
# Only rewrite on change, so that the libraries relink only when needed.
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" _old)
    if(_old STREQUAL _def)
        return()
    endif()
endif()
file(WRITE "${OUTPUT}" "${_def}")
