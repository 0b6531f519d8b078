# Shared by the mingw-w64 toolchain files, which set CMAKE_SYSTEM_PROCESSOR,
# TRAVIN_MINGW_PREFIX (the target triplet) and TRAVIN_MINGW_CACHE_STEM.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${TRAVIN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRAVIN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TRAVIN_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TRAVIN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: the DLLs need no mingw runtime DLLs (libgcc, libstdc++,
# libwinpthread), only the system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Release files are shipped without symbols.
foreach(_kind EXE SHARED MODULE)
    set(CMAKE_${_kind}_LINKER_FLAGS_RELEASE_INIT "-s")
endforeach()

# The host's pkg-config files describe Linux libraries: never use them.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${TRAVIN_MINGW_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

if(TRAVIN_MINGW_NO_DEPS)
    return()
endif()

# Libraries built for mingw from Debian's source packages by
# scripts/windows/build-*-mingw.sh, in ${TRAVIN_CACHE:-$HOME/.cache/travin},
# each architecture in folders of its own stem (<library>-mingw-<version> for
# i686, <library>-mingw64-<version> for x86-64).
if(DEFINED ENV{TRAVIN_CACHE} AND NOT "$ENV{TRAVIN_CACHE}" STREQUAL "")
    set(_travin_cache "$ENV{TRAVIN_CACHE}")
else()
    set(_travin_cache "$ENV{HOME}/.cache/travin")
endif()
foreach(_dep openssl pugixml)
    file(GLOB _dirs LIST_DIRECTORIES true "${_travin_cache}/${_dep}-${TRAVIN_MINGW_CACHE_STEM}-*")
    set(_found "")
    foreach(_dir IN LISTS _dirs)
        if(EXISTS "${_dir}/.complete")
            set(_found "${_dir}")
        endif()
    endforeach()
    if(_found)
        list(APPEND CMAKE_FIND_ROOT_PATH "${_found}")
        string(TOUPPER ${_dep} _DEP)
        set(TRAVIN_${_DEP}_MINGW_ROOT_DEFAULT "${_found}")
    endif()
endforeach()

# Header-only Boost (boost::any) comes from the host's libboost-dev: only its
# boost/ folder is put on the include path, never the rest of /usr/include.
if(EXISTS /usr/include/boost/any.hpp)
    set(_shim "${CMAKE_BINARY_DIR}/travin-host-headers")
    if(NOT EXISTS "${_shim}/boost")
        file(MAKE_DIRECTORY "${_shim}")
        file(CREATE_LINK /usr/include/boost "${_shim}/boost" SYMBOLIC)
    endif()
    set(CMAKE_CXX_FLAGS_INIT "-isystem ${_shim}")
endif()
