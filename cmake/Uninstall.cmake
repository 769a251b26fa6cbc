# Removes exactly the files an install wrote, as listed in MANIFEST (an
# install_manifest*.txt), and the plug-in bundle folders they leave empty.
# Shared folders such as bin/ or share/icons/ stay, as other software uses them.
if(NOT EXISTS "${MANIFEST}")
    message(FATAL_ERROR "${MANIFEST} does not exist: nothing was installed from this build folder")
endif()

file(STRINGS "${MANIFEST}" files)
foreach(file IN LISTS files)
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
        message(STATUS "Removing ${file}")
        file(REMOVE "${file}")
    endif()

    # Walk up through the bundle's own folders, up to and including the
    # bundle (kestrune.vst3 or kestrune.lv2), while they are empty; the
    # plug-in folders ~/.vst3 and ~/.lv2 themselves are not bundles.
    get_filename_component(dir "${file}" DIRECTORY)
    while(dir MATCHES "/[^/.][^/]*\\.(vst3|lv2)(/|$)" AND IS_DIRECTORY "${dir}")
        file(GLOB left "${dir}/*" "${dir}/.*")
        if(left)
            break()
        endif()
        file(REMOVE_RECURSE "${dir}")
        get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
endforeach()
