# Installation and the Debian package.
#
#   cmake --install build/release                      system-wide under /usr/local
#   cmake --install build/release --prefix ~/.local    for the current user only
#   cmake --build build/release --target uninstall     removes what the last install wrote
#
# The plug-in bundles go where Linux hosts look for them: with the per-user
# prefix ~/.local to ~/.vst3 and ~/.lv2, with any other prefix to
# <prefix>/lib/vst3 and <prefix>/lib/lv2 (so /usr/local/lib/... by default and
# /usr/lib/... in the Debian package). The folder is chosen when installing,
# from the prefix given to `cmake --install`. The stand-alone app and the
# renderer go to <prefix>/bin, the desktop entry and the icons to <prefix>/share.
include(GNUInstallDirs)

# Every rule belongs to one component. `cmake --install --component kestrune`
# writes install_manifest_kestrune.txt instead of install_manifest.txt, so the
# test suite's installs into temporary folders leave the manifest of the
# user's own install (the one `uninstall` reads) alone.
set(KESTRUNE_INSTALL_COMPONENT kestrune)

install(TARGETS kestrune_Standalone
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT ${KESTRUNE_INSTALL_COMPONENT})
if(TARGET kestrune-render)
    install(TARGETS kestrune-render
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT ${KESTRUNE_INSTALL_COMPONENT})
endif()

get_target_property(kestrune_vst3_bundle kestrune_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
get_target_property(kestrune_lv2_bundle kestrune_LV2 LIBRARY_OUTPUT_DIRECTORY)
install(CODE "
    set(KESTRUNE_VST3_BUNDLE \"${kestrune_vst3_bundle}\")
    set(KESTRUNE_LV2_BUNDLE \"${kestrune_lv2_bundle}\")
    set(KESTRUNE_STRIP \"${CMAKE_STRIP}\")"
    COMPONENT ${KESTRUNE_INSTALL_COMPONENT})
install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/InstallPluginBundles.cmake"
    COMPONENT ${KESTRUNE_INSTALL_COMPONENT})

set(kestrune_desktop_dir "${PROJECT_SOURCE_DIR}/resources/desktop")
install(FILES "${kestrune_desktop_dir}/kestrune.desktop"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT ${KESTRUNE_INSTALL_COMPONENT})
install(FILES "${kestrune_desktop_dir}/kestrune.svg"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps" COMPONENT ${KESTRUNE_INSTALL_COMPONENT})
foreach(size 48 128 256)
    install(FILES "${kestrune_desktop_dir}/kestrune-${size}.png"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
        RENAME kestrune.png COMPONENT ${KESTRUNE_INSTALL_COMPONENT})
endforeach()

add_custom_target(uninstall
    COMMAND "${CMAKE_COMMAND}" -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
            -P "${CMAKE_CURRENT_LIST_DIR}/Uninstall.cmake"
    COMMENT "Removing the files listed in install_manifest.txt"
    VERBATIM)

# The Debian package: `cmake --build <build> --target package` (or `cpack` in
# the build folder) writes kestrune_<version>_<arch>.deb, installing to /usr.
set(CPACK_GENERATOR DEB)
# Packing the one component keeps cpack's own install from overwriting
# install_manifest.txt too.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${KESTRUNE_INSTALL_COMPONENT};/")
set(CPACK_PACKAGE_NAME "${KESTRUNE_PRODUCT_NAME}")
set(CPACK_PACKAGE_VERSION "${KESTRUNE_VERSION}")
set(CPACK_PACKAGE_VENDOR "kestrune")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "parallel multi-compressor (stand-alone, VST3 and LV2)")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "kestrune developers <dev@kestrune.example.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kestrune.example.com")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Seven compressor models run side by side on one input, each level-matched\n"
    "to the input and blended by relative weights, with pre gain, cut filters,\n"
    "attack and release multipliers, a harshness reducer, dry/wet mix and output\n"
    "gain. This package holds the stand-alone JACK/ALSA application, the VST3\n"
    "and the LV2 plug-in.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps finds the libraries the binaries link. JUCE opens the X11
# libraries (for every window and plug-in editor), JACK and curl (for the
# update check) at run time with dlopen, which dpkg-shlibdeps cannot see, so
# they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxss1, libcurl4")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2")
include(CPack)
