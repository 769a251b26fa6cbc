# Runs at install time (from cmake_install.cmake): copies the VST3 and the LV2
# bundle into the plug-in folders that belong to the prefix being installed to.
# KESTRUNE_VST3_BUNDLE, KESTRUNE_LV2_BUNDLE and KESTRUNE_STRIP are set by the
# install rule before this script. file(INSTALL) honours DESTDIR and records
# every file in the install manifest.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(user_prefix "")
if(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
    get_filename_component(user_prefix "$ENV{HOME}/.local" ABSOLUTE)
endif()

if(prefix STREQUAL user_prefix AND "$ENV{DESTDIR}" STREQUAL "")
    set(vst3_dir "$ENV{HOME}/.vst3")
    set(lv2_dir "$ENV{HOME}/.lv2")
else()
    set(vst3_dir "${prefix}/lib/vst3")
    set(lv2_dir "${prefix}/lib/lv2")
endif()

foreach(pair "${KESTRUNE_VST3_BUNDLE}|${vst3_dir}" "${KESTRUNE_LV2_BUNDLE}|${lv2_dir}")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 bundle)
    list(GET pair 1 dir)
    if(NOT IS_DIRECTORY "${bundle}")
        message(FATAL_ERROR "${bundle} has not been built")
    endif()
    get_filename_component(name "${bundle}" NAME)
    # A bundle left over from an older version may hold files this one lacks.
    file(REMOVE_RECURSE "$ENV{DESTDIR}${dir}/${name}")
    file(INSTALL DESTINATION "${dir}" TYPE DIRECTORY USE_SOURCE_PERMISSIONS FILES "${bundle}")

    if(CMAKE_INSTALL_DO_STRIP AND KESTRUNE_STRIP)
        file(GLOB_RECURSE libraries "$ENV{DESTDIR}${dir}/${name}/*.so")
        foreach(library IN LISTS libraries)
            execute_process(COMMAND "${KESTRUNE_STRIP}" --strip-unneeded "${library}"
                COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()
endforeach()
