# JUCE as kestrune uses it: one set of module settings, and the builds of the
# module code.
#
# JUCE's modules are source code: whatever links a module's CMake target
# compiles the module's implementation into itself, with its own settings. A
# binary must hold each module's implementation once, built with one
# configuration, so kestrune's own libraries (source/CMakeLists.txt) compile
# against the headers only (kestrune_juce_settings), and each final binary
# links exactly one of the module builds:
#   kestrune_juce         the modules of the processor and the editor, without
#                         audio-file codecs and network; every binary but the
#                         ones below (the LV2 plug-in and its UI, the renderer,
#                         the tests, the benchmarks, the fuzzers)
#   kestrune_juce_codecs  the same with JUCE's FLAC and Ogg Vorbis codecs, for
#                         the tests that write and read audio files with JUCE
#   kestrune              JUCE's plug-in shared code (source/CMakeLists.txt):
#                         the modules of kestrune_juce with its settings, plus
#                         the audio devices (JACK, ALSA) and the plug-in client,
#                         compiled with JUCE's plug-in definitions; the
#                         stand-alone app and the VST3
# The settings that change a module's class layouts are in
# kestrune_juce_settings, which every build and all of kestrune's code use;
# the builds differ only in what is compiled into the module code (a codec
# switched off also hides its class, which kestrune's libraries never name).

# The code generation JUCE gives its plug-in shared code, for every library
# that goes into a product: each function and datum in its own section (the
# products' links drop what nothing reaches) and hidden symbols (calls inside
# a binary bind directly).
function(kestrune_compile_as_juce_shared_code target)
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
    set_target_properties(${target} PROPERTIES
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
endfunction()

add_library(kestrune_juce_settings INTERFACE)
# JUCE's headers are system headers, so that the warning flags of
# cmake/CompilerSettings.cmake judge only kestrune's own code.
target_include_directories(kestrune_juce_settings SYSTEM INTERFACE "${JUCE_MODULES_DIR}")
target_compile_definitions(kestrune_juce_settings
    INTERFACE
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        $<IF:$<CONFIG:DEBUG>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>
        JUCE_WEB_BROWSER=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_MODAL_LOOPS_PERMITTED=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
target_link_libraries(kestrune_juce_settings INTERFACE juce::juce_recommended_config_flags)

# What the products' module builds leave out. No audio-file codecs: the
# renderer reads and writes files with libsndfile, the plug-ins read none. No
# network: the update check opens libcurl itself (source/updates/CurlLibrary).
set(KESTRUNE_JUCE_WITHOUT_CODECS
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_USE_CURL=0)

# The module builds of the binaries JUCE does not wrap.
add_library(kestrune_juce STATIC)
target_compile_definitions(kestrune_juce PRIVATE ${KESTRUNE_JUCE_WITHOUT_CODECS})
target_link_libraries(kestrune_juce PUBLIC PkgConfig::KESTRUNE_JUCE_SYSTEM_LIBS)

add_library(kestrune_juce_codecs STATIC)
target_compile_definitions(kestrune_juce_codecs PRIVATE JUCE_USE_CURL=0)
target_link_libraries(kestrune_juce_codecs PUBLIC PkgConfig::KESTRUNE_SYSTEM_LIBS PkgConfig::KESTRUNE_JUCE_SYSTEM_LIBS)

foreach(build kestrune_juce kestrune_juce_codecs)
    target_link_libraries(${build}
        PRIVATE
            juce::juce_audio_processors
            juce::juce_dsp
        PUBLIC
            kestrune_juce_settings)
    kestrune_compile_as_juce_shared_code(${build})
endforeach()
