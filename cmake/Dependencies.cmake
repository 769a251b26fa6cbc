# JUCE from Debian's juce-modules-source.
find_package(JUCE 7.0.5 CONFIG REQUIRED)

find_package(PkgConfig REQUIRED)
# What JUCE's modules need at the settings of cmake/JuceModules.cmake: zlib
# (juce_core) and the font and image libraries of juce_graphics, which
# Debian's JUCE always builds on the system libraries; no audio-file codec
# and no curl.
pkg_check_modules(KESTRUNE_JUCE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg zlib fontconfig freetype2)
# The codecs a JUCE build with its default settings links (the test host of
# tests/host compiles one).
pkg_check_modules(KESTRUNE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET
    flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib fontconfig)
