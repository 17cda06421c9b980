# The SOFA data the plug-in reads from its resource folder, generated at build
# time by tools/sofa-kit into ${ORBISONA_DATA_DIR} and copied into each place
# that looks for it:
#   Orbisona.vst3/Contents/Resources          (VST3 bundle)
#   <dir of audioplugin_Orbisona.so>/orbisona_plugin_data   (Unity module)
#   <test and tool binary dirs>/orbisona_plugin_data
set(ORBISONA_DATA_DIR ${CMAKE_BINARY_DIR}/data CACHE INTERNAL "")
# The measured set the aligned HRIR set is made from (Debian's libmysofa1).
set(ORBISONA_MEASURED_KEMAR /usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa)

set(ORBISONA_DATA_STAMP ${ORBISONA_DATA_DIR}/.stamp)
add_custom_command(OUTPUT ${ORBISONA_DATA_STAMP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${ORBISONA_DATA_DIR}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ORBISONA_DATA_DIR}
    COMMAND $<TARGET_FILE:sofa-kit> generate ${ORBISONA_DATA_DIR} ${ORBISONA_MEASURED_KEMAR}
    COMMAND ${CMAKE_COMMAND} -E touch ${ORBISONA_DATA_STAMP}
    DEPENDS sofa-kit ${ORBISONA_MEASURED_KEMAR}
    COMMENT "Generating SOFA data with sofa-kit"
    VERBATIM)
add_custom_target(orbisona_data ALL DEPENDS ${ORBISONA_DATA_STAMP})

# Copies the data folder to <dest> after <target> is built.
function(orbisona_copy_data target dest)
    add_dependencies(${target} orbisona_data)
    # Regenerated data relinks the target, so that the copy below runs again.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ORBISONA_DATA_STAMP})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${dest}
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${ORBISONA_DATA_DIR} ${dest}
        COMMAND ${CMAKE_COMMAND} -E rm -f ${dest}/.stamp
        VERBATIM)
endfunction()

orbisona_copy_data(Orbisona_VST3 "$<TARGET_FILE_DIR:Orbisona_VST3>/../Resources")
orbisona_copy_data(Orbisona_Unity "$<TARGET_FILE_DIR:Orbisona_Unity>/orbisona_plugin_data")
