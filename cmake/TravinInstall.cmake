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
install(TARGETS travinutil RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS TravinUtility travin_platform vtlcrypto_1_0_0_1 vtlcrypto_1_0_0_4
        LIBRARY DESTINATION ${TRAVIN_INSTALL_PRIVATE_DIR})
install(FILES README.md CHANGELOG.md DESTINATION share/doc/travinutility)
install(FILES tools/samples/Info.plist DESTINATION share/doc/travinutility/examples)

if(NOT TRAVIN_RELEASE)
    return()
endif()

set(CPACK_PACKAGE_NAME travinutility)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TravinUtility")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "in-process automation component for Crypto and property-list reports, with travinutil")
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
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3 (>= 3.0.0)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
