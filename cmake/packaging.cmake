# SPDX-License-Identifier: MIT
# Installation as a desktop program and its Debian package.
#
# `cmake --install` lays out the program, its manual page, its icon in the hicolor theme,
# the desktop entry, the AppStream metainfo, and the copyright and changelog under the
# standard folders of the prefix; `cpack` in the build folder turns the same rules into
# a .deb.

include(GNUInstallDirs)

# The icon, desktop entry and metainfo are all named after the application id, which
# is also the desktop file name the program announces (app/main.cpp).
set(TONVARA_APP_ID org.example.Tonvara)

install(TARGETS tonvara RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped program keeps the compilers' version notes (.comment), which no one needs
# at run time; Debian's own packaging removes them with the symbols.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:tonvara>\"
            COMMAND_ERROR_IS_FATAL ANY)
    endif()")

foreach(size IN ITEMS 16 22 24 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/app/icons/tonvara-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${TONVARA_APP_ID}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/app/icons/tonvara.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${TONVARA_APP_ID}.svg)
install(FILES ${PROJECT_SOURCE_DIR}/app/${TONVARA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/app/${TONVARA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(CPACK_PACKAGE_CONTACT "Tonvara developers <tonvara@example.org>")

# The copyright file in Debian's machine-readable form, made from LICENSE: its copyright
# line and its licence text, so the two never differ.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_lines)
list(FILTER licence_lines INCLUDE REGEX "^Copyright \\(c\\) ")
list(LENGTH licence_lines count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "LICENSE should hold one copyright line")
endif()
string(REGEX REPLACE "^Copyright \\(c\\) " "" TONVARA_COPYRIGHT "${licence_lines}")
# The text below the copyright line, each line indented and blank lines as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" licence "${licence}")
string(STRIP "${licence}" licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
set(TONVARA_LICENSE_TEXT " ${licence}")
set(docdir ${CMAKE_INSTALL_DATADIR}/doc/tonvara)
configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in ${PROJECT_BINARY_DIR}/doc/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/doc/copyright DESTINATION ${docdir})

# The changelog and the manual page, compressed as Debian keeps them (gzip -9n: no file
# name or time stamp inside, so the same source gives the same bytes).
set(compressed "")
foreach(pair IN ITEMS "changelog|doc/changelog.gz" "app/tonvara.1|man/tonvara.1.gz")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 output)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${output}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/${source}
                -DOUTPUT=${PROJECT_BINARY_DIR}/${output} -P ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
        DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake VERBATIM)
    list(APPEND compressed ${PROJECT_BINARY_DIR}/${output})
endforeach()
add_custom_target(tonvara_documents ALL DEPENDS ${compressed})
install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz DESTINATION ${docdir})
install(FILES ${PROJECT_BINARY_DIR}/man/tonvara.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tonvara)
# The version the program shows and the metainfo names: major.minor.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
set(CPACK_PACKAGE_VENDOR "Tonvara developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of at most 80 columns, as the Description field wants them; CPack indents them
# and marks the blank one.
set(CPACK_PACKAGE_DESCRIPTION "\
Tonvara plays a continuous stereo tone for listening and psychoacoustics
experiments. For the left and the right channel independently it sets a
frequency (1 to 20000 Hz), a phase (0 to 180 degrees) and a volume step
(0 to 127); the two channels can be locked to each other.

The tone is a gapless loop that starts again from its first frame at every
change. A preview draws the first milliseconds of both waveforms, and the
settings are captured into a table that copies to the clipboard as
tab-separated text. Sound goes to PipeWire, through its own protocol, or to
PulseAudio.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The shared libraries come from dpkg-shlibdeps; Qt's X11 and Wayland platform plugins
# are loaded at run time, so no linker reference shows them and they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-wayland")
# A sound server to play to, and the volume mixer that the mixer button opens.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, pavucontrol | pavucontrol-qt")
include(CPack)
