# The FIPS access value is shared by the component and our crypto library
# build. It is configuration, never a literal in the source. A release build
# (TRAVIN_RELEASE, as the package preset sets) takes it from the file named by
# TRAVIN_FIPS_ACCESS_VALUE_FILE and refuses to configure without one, so that
# every release build of a value works with every other; a development tree
# draws a fresh value when it is first configured, unless given one.
option(TRAVIN_RELEASE "Release build: the FIPS access value comes from TRAVIN_FIPS_ACCESS_VALUE_FILE" OFF)
set(TRAVIN_FIPS_ACCESS_VALUE_FILE "" CACHE FILEPATH
    "File holding the FIPS access value (40 hexadecimal digits); required by a release build")
set(TRAVIN_FIPS_ACCESS_VALUE "" CACHE STRING "FIPS access value: 40 hexadecimal digits (20 bytes)")
if(NOT TRAVIN_FIPS_ACCESS_VALUE_FILE STREQUAL "")
    if(NOT EXISTS "${TRAVIN_FIPS_ACCESS_VALUE_FILE}" OR IS_DIRECTORY "${TRAVIN_FIPS_ACCESS_VALUE_FILE}")
        message(FATAL_ERROR "TRAVIN_FIPS_ACCESS_VALUE_FILE: no file ${TRAVIN_FIPS_ACCESS_VALUE_FILE}")
    endif()
    file(READ "${TRAVIN_FIPS_ACCESS_VALUE_FILE}" _fips_value)
    string(STRIP "${_fips_value}" _fips_value)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TRAVIN_FIPS_ACCESS_VALUE_FILE}")
    set(TRAVIN_FIPS_ACCESS_VALUE ${_fips_value} CACHE STRING
        "FIPS access value: 40 hexadecimal digits (20 bytes)" FORCE)
elseif(TRAVIN_RELEASE)
    message(FATAL_ERROR "A release build takes the FIPS access value from a file: "
            "configure with -DTRAVIN_FIPS_ACCESS_VALUE_FILE=<file of 40 hexadecimal digits> "
            "(the package preset reads it from $TRAVIN_FIPS_ACCESS_VALUE_FILE)")
elseif(TRAVIN_FIPS_ACCESS_VALUE STREQUAL "")
    string(RANDOM LENGTH 40 ALPHABET 0123456789abcdef _fips_value)
    set(TRAVIN_FIPS_ACCESS_VALUE ${_fips_value} CACHE STRING
        "FIPS access value: 40 hexadecimal digits (20 bytes)" FORCE)
endif()
if(NOT TRAVIN_FIPS_ACCESS_VALUE MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "TRAVIN_FIPS_ACCESS_VALUE must be 40 hexadecimal digits")
endif()
string(LENGTH "${TRAVIN_FIPS_ACCESS_VALUE}" _fips_len)
if(NOT _fips_len EQUAL 40)
    message(FATAL_ERROR "TRAVIN_FIPS_ACCESS_VALUE must be 40 hexadecimal digits")
endif()
string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1," TRAVIN_FIPS_ACCESS_BYTES
       "${TRAVIN_FIPS_ACCESS_VALUE}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/TravinBuildConfig.h.in ${CMAKE_BINARY_DIR}/generated/TravinBuildConfig.h @ONLY)
add_library(travin_build_config INTERFACE)
target_include_directories(travin_build_config INTERFACE ${CMAKE_BINARY_DIR}/generated)
