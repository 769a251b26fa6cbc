# JUCE from Debian's juce-modules-source.
find_package(JUCE 7.0.5 CONFIG REQUIRED)

# Debian's JUCE links the system codecs and image libraries instead of its
# bundled copies.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KESTRUNE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET
    flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib fontconfig)
pkg_check_modules(KESTRUNE_CURL REQUIRED IMPORTED_TARGET libcurl)
# What the DSP library's JUCE modules need: zlib (juce_core) and the font and
# image libraries of juce_graphics, which Debian's JUCE always links; no
# audio-file codec and no curl.
pkg_check_modules(KESTRUNE_DSP_SYSTEM_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg zlib fontconfig freetype2)
