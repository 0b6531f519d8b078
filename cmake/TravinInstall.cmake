# Installation and packages.
#
# Linux: travinutil in bin/, the module, the platform library and both
# crypto library files in a private folder lib/travinutility/. travinutil
# finds the platform library through the run path $ORIGIN/../lib/travinutility,
# the module through $ORIGIN, so the installed tree can move as a whole. The
# crypto library is not found through a run path: the component loads it as
# on Windows, from VTL_LIBPATH or the client folder (QuellonClientFolder),
# which the administrator points at lib/travinutility.
#
# A release build (TRAVIN_RELEASE) adds CPack's Debian package; the Windows
# zip is made by scripts/windows/make-zip.sh from the mingw builds.

if(WIN32)
    install(TARGETS TravinUtility RUNTIME DESTINATION . LIBRARY DESTINATION .)
    # The crypto library is built when an OpenSSL 3 for mingw is there.
    foreach(_lib IN ITEMS vtlcrypto_1_0_0_1 vtlcrypto_1_0_0_4)
        if(TARGET ${_lib})
            install(TARGETS ${_lib} RUNTIME DESTINATION . LIBRARY DESTINATION .)
        endif()
    endforeach()
    return()
endif()

include(GNUInstallDirs)
set(TRAVIN_INSTALL_PRIVATE_DIR "lib/travinutility" CACHE STRING
    "Folder below the prefix for the module, the platform library and the crypto library")
file(RELATIVE_PATH _bin_to_private /${CMAKE_INSTALL_BINDIR} /${TRAVIN_INSTALL_PRIVATE_DIR})

set_target_properties(travinutil PROPERTIES INSTALL_RPATH "$ORIGIN/${_bin_to_private}")
set_target_properties(TravinUtility PROPERTIES INSTALL_RPATH "$ORIGIN")
# The build tree carries the installed run paths too: a run path that CMake
# rewrites at installation ends, in the build tree, with an empty entry, and
# that makes the loader search the current folder. The private folder's place
# in the build tree is a link to bin/, where the libraries are.
set_target_properties(travinutil TravinUtility PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
cmake_path(ABSOLUTE_PATH _bin_to_private BASE_DIRECTORY ${CMAKE_BINARY_DIR}/bin NORMALIZE
           OUTPUT_VARIABLE _private_in_build)
cmake_path(REMOVE_FILENAME _private_in_build OUTPUT_VARIABLE _private_in_build_parent)
if(NOT _private_in_build STREQUAL "${CMAKE_BINARY_DIR}/bin" AND NOT IS_DIRECTORY ${_private_in_build})
    file(MAKE_DIRECTORY ${_private_in_build_parent})
    file(CREATE_LINK ${CMAKE_BINARY_DIR}/bin ${_private_in_build} SYMBOLIC)
endif()
install(TARGETS travinutil RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS TravinUtility travin_platform vtlcrypto_1_0_0_1 vtlcrypto_1_0_0_4
        LIBRARY DESTINATION ${TRAVIN_INSTALL_PRIVATE_DIR})

# The changelog goes in as Debian names an upstream changelog.
set(_changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
add_custom_command(
    OUTPUT ${_changelog}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND sh -c "gzip -n -9 -c '${CMAKE_SOURCE_DIR}/CHANGELOG.md' > '${_changelog}.gz'"
    DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md
    VERBATIM)
add_custom_target(travin_changelog ALL DEPENDS ${_changelog}.gz)
install(FILES README.md ${_changelog}.gz DESTINATION share/doc/travinutility)
install(DIRECTORY docs/ DESTINATION share/doc/travinutility/docs FILES_MATCHING PATTERN "*.md")
install(FILES tools/samples/Info.plist DESTINATION share/doc/travinutility/examples)

# Stripping (cpack, cmake --install --strip) also drops the sections that
# nothing reads at run time, as Debian's dh_strip does.
set(_stripped ${CMAKE_INSTALL_BINDIR}/travinutil)
foreach(_lib IN ITEMS TravinUtility.so libtravin_platform.so libVTLcrypto_1_0_0_1.dll libVTLcrypto_1_0_0_4.dll)
    list(APPEND _stripped ${TRAVIN_INSTALL_PRIVATE_DIR}/${_lib})
endforeach()
install(CODE "
if(CMAKE_INSTALL_DO_STRIP)
    foreach(_file IN ITEMS ${_stripped})
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${_file}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
endif()")

# The manual page is made from travinutil's own help texts at build time.
string(TIMESTAMP _man_date "%Y-%m-%d" UTC)
set(_man ${CMAKE_BINARY_DIR}/packaging/travinutil.1)
add_custom_command(
    OUTPUT ${_man}.gz
    COMMAND python3 ${CMAKE_SOURCE_DIR}/packaging/gen-manpage.py $<TARGET_FILE:travinutil> ${PROJECT_VERSION}
            ${_man_date} ${_man}
    COMMAND sh -c "gzip -n -9 -c '${_man}' > '${_man}.gz'"
    DEPENDS travinutil ${CMAKE_SOURCE_DIR}/packaging/gen-manpage.py
    COMMENT "Manual page of travinutil from its help"
    VERBATIM)
add_custom_target(travinutil_manpage ALL DEPENDS ${_man}.gz)
install(FILES ${_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(NOT TRAVIN_RELEASE)
    return()
endif()

# cpack runs file and dpkg-shlibdeps on the package's files.
find_program(TRAVIN_FILE_PROGRAM file)
find_program(TRAVIN_DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
if(NOT TRAVIN_FILE_PROGRAM OR NOT TRAVIN_DPKG_SHLIBDEPS_PROGRAM)
    message(FATAL_ERROR "The Debian package needs `file` and `dpkg-shlibdeps` (of dpkg-dev), which cpack runs: "
            "install them with `scripts/setup.sh --package` (or: sudo apt-get install file dpkg-dev)")
endif()

set(CPACK_PACKAGE_NAME travinutility)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(TRAVIN_DEBIAN_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_PACKAGE_VENDOR "TravinUtility")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "in-process automation component: Crypto and property-list reports")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "TravinUtility serves the automation objects TravinUtility.Crypto and\n"
    "TravinUtility.IPA in process, with the Win32 and COM layer it needs on Linux,\n"
    "its own build of the crypto library over OpenSSL 3, and travinutil, the\n"
    "command-line host. Installing registers nothing: run `travinutil register`\n"
    "as root (machine-wide) or `travinutil register --user`.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "TravinUtility developers <travinutility@example.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# What the programs link is found by dpkg-shlibdeps; libcrypto.so.3, which
# the crypto library loads at run time, is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
# dpkg-shlibdeps names libssl3 already when a program of ours links
# libcrypto (travinutil does, for doctor).
set(_links_libcrypto OFF)
foreach(_target IN ITEMS travinutil TravinUtility travin_platform vtlcrypto_1_0_0_1 vtlcrypto_1_0_0_4)
    get_target_property(_libs ${_target} LINK_LIBRARIES)
    if(_libs MATCHES "OpenSSL::(Crypto|SSL)")
        set(_links_libcrypto ON)
    endif()
endforeach()
if(NOT _links_libcrypto)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3 (>= 3.0.0)")
endif()
# The package's own postinst keeps CPack from adding an ldconfig call: the
# private folder is no folder of the dynamic loader.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)

# The Debian changelog, the copyright file and lintian's overrides.
string(TIMESTAMP TRAVIN_DEBIAN_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(_debian_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${_debian_changelog} @ONLY)
add_custom_command(
    OUTPUT ${_debian_changelog}.gz
    COMMAND sh -c "gzip -n -9 -c '${_debian_changelog}' > '${_debian_changelog}.gz'"
    DEPENDS ${_debian_changelog}
    VERBATIM)
add_custom_target(travin_debian_changelog ALL DEPENDS ${_debian_changelog}.gz)
install(FILES ${_debian_changelog}.gz ${CMAKE_SOURCE_DIR}/packaging/debian/copyright
        DESTINATION share/doc/travinutility)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/lintian-overrides
        DESTINATION share/lintian/overrides RENAME travinutility)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
