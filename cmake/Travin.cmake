# Shared build settings for our own targets.

# OpenSSL 3 built for mingw from Debian's source
# (scripts/windows/build-openssl-mingw.sh), linked statically. A macro, so
# that OPENSSL_FOUND and the rest of find_package's results are the caller's;
# without it the caller's FOLDER says what it leaves out.
macro(travin_find_mingw_openssl folder left_out)
    if(NOT OPENSSL_ROOT_DIR AND TRAVIN_OPENSSL_MINGW_ROOT_DEFAULT)
        set(OPENSSL_ROOT_DIR ${TRAVIN_OPENSSL_MINGW_ROOT_DEFAULT})
    endif()
    set(OPENSSL_USE_STATIC_LIBS TRUE)
    find_package(OpenSSL 3.0)
    if(NOT OPENSSL_FOUND)
        message(STATUS "${folder}: no OpenSSL 3 for mingw "
                       "(scripts/windows/build-openssl-mingw.sh): ${left_out}")
    endif()
endmacro()

# Warnings as errors on our code only (never on system headers).
function(travin_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Hardening of every ELF program and library of ours: stack protector,
# fortified C library calls (they need optimisation, and the sanitizers
# intercept the same calls, so not with them), relocations read-only after
# loading and every symbol bound at load time.
if(NOT WIN32)
    add_compile_options(-fstack-protector-strong)
    if(NOT TRAVIN_SANITIZE)
        set(_optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
        add_compile_options($<${_optimised}:-U_FORTIFY_SOURCE> $<${_optimised}:-D_FORTIFY_SOURCE=2>)
    endif()
    add_link_options(LINKER:-z,relro,-z,now)
endif()

# A later version is built with -DTRAVIN_PACKAGE_VERSION=X.Y.Z: it stands for
# project()'s version everywhere (travinutil --version, the version resources,
# the packages).
set(TRAVIN_PACKAGE_VERSION "" CACHE STRING "Version of this build and its packages, X.Y.Z (empty: project()'s)")
if(NOT TRAVIN_PACKAGE_VERSION STREQUAL "")
    if(NOT TRAVIN_PACKAGE_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
        message(FATAL_ERROR "TRAVIN_PACKAGE_VERSION must be X.Y.Z (three numbers), not ${TRAVIN_PACKAGE_VERSION}")
    endif()
    set(PROJECT_VERSION ${TRAVIN_PACKAGE_VERSION})
    set(PROJECT_VERSION_MAJOR ${CMAKE_MATCH_1})
    set(PROJECT_VERSION_MINOR ${CMAKE_MATCH_2})
    set(PROJECT_VERSION_PATCH ${CMAKE_MATCH_3})
    set(${PROJECT_NAME}_VERSION ${PROJECT_VERSION})
    set(${PROJECT_NAME}_VERSION_MAJOR ${CMAKE_MATCH_1})
    set(${PROJECT_NAME}_VERSION_MINOR ${CMAKE_MATCH_2})
    set(${PROJECT_NAME}_VERSION_PATCH ${CMAKE_MATCH_3})
endif()

# Writes OUTPUT, a Windows version resource carrying the project's version:
# travin_version_resource(OUTPUT VFT_APP|VFT_DLL DESCRIPTION INTERNAL_NAME FILE_NAME)
function(travin_version_resource output file_type description internal_name file_name)
    set(_vr_file_type ${file_type})
    set(_vr_description "${description}")
    set(_vr_internal_name ${internal_name})
    set(_vr_file_name ${file_name})
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/TravinVersionResource.rc.in ${output} @ONLY)
endfunction()
