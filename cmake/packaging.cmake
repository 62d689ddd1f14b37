# Installation as a desktop program and its Debian package.
#
# `cmake --install` lays out the program, its icon in the hicolor theme, the desktop
# entry and the AppStream metainfo under the standard folders of the prefix; `cpack` in
# the build folder turns the same rules into a .deb.

include(GNUInstallDirs)

# The icon, desktop entry and metainfo are all named after the application id, which
# is also the desktop file name the program announces (app/main.cpp).
set(TONVARA_APP_ID org.example.Tonvara)

install(TARGETS tonvara RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tonvara)
# The version the program shows and the metainfo names: major.minor.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
set(CPACK_PACKAGE_VENDOR "Tonvara developers")
set(CPACK_PACKAGE_CONTACT "Tonvara developers <tonvara@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "Plays a continuous stereo tone whose left and right \
channels each have their own frequency, phase and volume, previews both waveforms, and \
captures the settings into a table that copies to the clipboard.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The shared libraries come from dpkg-shlibdeps; Qt's X11 platform plugin is loaded at
# run time, so no linker reference shows it and it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# A sound server to play to, and the volume mixer that the mixer button opens.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, pavucontrol | pavucontrol-qt")
include(CPack)
