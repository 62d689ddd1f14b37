# SPDX-License-Identifier: MIT
# Debian's hardening: the flags dpkg-buildflags gives every Debian package built with
# hardening=+all (fortified C library calls, stack protector, read-only relocations
# bound at start; the compiler makes position-independent programs by itself). They
# apply to every target, so the libraries linked into the program are hardened too.
#
# On by default where dpkg-buildflags is found, except in the sanitizer and fuzz builds
# (fortified calls would hide from AddressSanitizer the accesses it is there to catch)
# and in a Debug build (fortifying needs the optimiser, and says so in every file).
# Included before the targets, since directory compile options reach only targets made
# after them.

find_program(TONVARA_DPKG_BUILDFLAGS dpkg-buildflags)
set(tonvara_buildflags_default OFF)
if(TONVARA_DPKG_BUILDFLAGS AND NOT TONVARA_SANITIZE AND NOT TONVARA_FUZZ
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(tonvara_buildflags_default ON)
endif()
option(TONVARA_DEBIAN_BUILDFLAGS "Build with Debian's hardening flags from dpkg-buildflags"
       ${tonvara_buildflags_default})

if(TONVARA_DEBIAN_BUILDFLAGS)
    if(NOT TONVARA_DPKG_BUILDFLAGS)
        message(FATAL_ERROR "TONVARA_DEBIAN_BUILDFLAGS needs dpkg-buildflags (package dpkg-dev)")
    endif()
    # Options the caller gives (DEB_BUILD_MAINT_OPTIONS, DEB_CXXFLAGS_APPEND, ...) are
    # honoured as dpkg-buildflags honours them; hardening=+all comes first, so theirs win.
    set(maint_options "hardening=+all $ENV{DEB_BUILD_MAINT_OPTIONS}")
    set(tonvara_debian_flags "")
    foreach(kind IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
        # Run in the source folder: the file-prefix map it adds names this folder, so no
        # build path ends up in the program.
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${maint_options}"
                    ${TONVARA_DPKG_BUILDFLAGS} --get ${kind}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(flags UNIX_COMMAND "${flags}")
        # Optimisation and debug information stay the build type's choice, as the
        # package's DEB_BUILD_OPTIONS would make them for a Debian build.
        list(FILTER flags EXCLUDE REGEX "^-(O.*|g)$")
        if(kind STREQUAL "LDFLAGS")
            add_link_options(${flags})
        else()
            add_compile_options(${flags})
        endif()
        list(APPEND tonvara_debian_flags ${flags})
    endforeach()
    list(JOIN tonvara_debian_flags " " tonvara_debian_flags)
    message(STATUS "Debian build flags: ${tonvara_debian_flags}")
endif()
