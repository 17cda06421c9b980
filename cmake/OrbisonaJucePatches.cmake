# Debian's JUCE 7.0.5 with the project's fixes.
#
# Each file in cmake/juce-patches is a unified diff against the JUCE modules
# folder (paths a/<module>/..., b/<module>/...), with a note on what it fixes
# above the diff. At configure time the modules they touch are copied into the
# build folder and patched there; the copies are made again only when a patch
# changes. The plug-in's modules then compile those copies:
#
# - juce_audio_plugin_client and juce_audio_formats are copied whole, and the
#   sources of their CMake targets are pointed at the copies;
# - of juce_audio_processors only format_types/juce_VST3Common.h is copied: the
#   VST3 wrapper includes it as <juce_audio_processors/format_types/...>. The
#   rest of that module, and the VST3 hosting that includes the header by a
#   relative path, stay Debian's.
# Every target that compiles JUCE modules searches the copies' folder before
# Debian's (orbisona_use_patched_juce), so that a copied module's own headers
# and its includes by module name are one and the same file.
#
# Needs the `patch` program (Debian package patch).

find_program(ORBISONA_PATCH_PROGRAM patch REQUIRED)

set(ORBISONA_JUCE_PATCHES
    vst3-input-mapping-by-reference.patch
    vst3-non-finite-values-ignored.patch
    vst3-oversized-block-passed-through.patch
    unity-parameter-definitions-freed-as-allocated.patch
    flac-reader-unsigned-shift.patch)
set(ORBISONA_PATCHED_JUCE_DIR "${CMAKE_BINARY_DIR}/juce-patched")

set(_orbisona_patch_dir "${CMAKE_CURRENT_LIST_DIR}/juce-patches")
set(_orbisona_whole_modules juce_audio_plugin_client juce_audio_formats)
set(_orbisona_single_files juce_audio_processors/format_types/juce_VST3Common.h)

# What the copies are made from: the JUCE folder and every patch's contents.
set(_orbisona_patch_key "${JUCE_MODULES_DIR}")
foreach(_patch IN LISTS ORBISONA_JUCE_PATCHES)
    set(_file "${_orbisona_patch_dir}/${_patch}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_file}")
    file(SHA256 "${_file}" _hash)
    string(APPEND _orbisona_patch_key " ${_patch}:${_hash}")
endforeach()

set(_orbisona_stamp "${ORBISONA_PATCHED_JUCE_DIR}/.patched")
set(_orbisona_previous_key "")
if(EXISTS "${_orbisona_stamp}")
    file(READ "${_orbisona_stamp}" _orbisona_previous_key)
endif()

if(NOT _orbisona_previous_key STREQUAL _orbisona_patch_key)
    message(STATUS "Patching JUCE modules into ${ORBISONA_PATCHED_JUCE_DIR}")
    file(REMOVE_RECURSE "${ORBISONA_PATCHED_JUCE_DIR}")
    foreach(_module IN LISTS _orbisona_whole_modules)
        file(COPY "${JUCE_MODULES_DIR}/${_module}" DESTINATION "${ORBISONA_PATCHED_JUCE_DIR}")
    endforeach()
    foreach(_single IN LISTS _orbisona_single_files)
        get_filename_component(_folder "${ORBISONA_PATCHED_JUCE_DIR}/${_single}" DIRECTORY)
        file(COPY "${JUCE_MODULES_DIR}/${_single}" DESTINATION "${_folder}")
    endforeach()
    # The copies keep Debian's time stamps; make them newer than any object
    # built from an earlier set of copies.
    file(GLOB_RECURSE _copied "${ORBISONA_PATCHED_JUCE_DIR}/*")
    file(TOUCH_NOCREATE ${_copied})

    foreach(_patch IN LISTS ORBISONA_JUCE_PATCHES)
        execute_process(
            COMMAND "${ORBISONA_PATCH_PROGRAM}" -p1 --batch --forward --no-backup-if-mismatch
                    -d "${ORBISONA_PATCHED_JUCE_DIR}" -i "${_orbisona_patch_dir}/${_patch}"
            RESULT_VARIABLE _result
            OUTPUT_VARIABLE _output
            ERROR_VARIABLE _output)
        if(NOT _result EQUAL 0)
            file(REMOVE_RECURSE "${ORBISONA_PATCHED_JUCE_DIR}")
            message(FATAL_ERROR "JUCE patch ${_patch} does not apply to ${JUCE_MODULES_DIR}:\n${_output}")
        endif()
    endforeach()
    file(WRITE "${_orbisona_stamp}" "${_orbisona_patch_key}")
endif()

# Point the module targets at the copies.
foreach(_target juce_audio_formats juce_audio_plugin_client_VST3 juce_audio_plugin_client_Unity juce_audio_plugin_client_utils)
    get_target_property(_sources ${_target} INTERFACE_SOURCES)
    list(TRANSFORM _sources REPLACE "^${JUCE_MODULES_DIR}/" "${ORBISONA_PATCHED_JUCE_DIR}/")
    set_property(TARGET ${_target} PROPERTY INTERFACE_SOURCES ${_sources})
endforeach()
foreach(_module IN LISTS _orbisona_whole_modules)
    set_property(TARGET ${_module} PROPERTY INTERFACE_JUCE_MODULE_PATH "${ORBISONA_PATCHED_JUCE_DIR}")
endforeach()

# A plug-in wrapper target includes the patched copies before Debian's modules.
function(orbisona_use_patched_juce target)
    target_include_directories(${target} BEFORE PRIVATE "${ORBISONA_PATCHED_JUCE_DIR}")
endfunction()
