# The VST3 module's own C export for hosts that inspect the open editors
# (EditorDiagnostics.cpp), compiled into the module target because the static
# library's symbols are hidden there.
target_sources(Orbisona_VST3 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/EditorDiagnostics.cpp)
target_compile_definitions(Orbisona_VST3 PRIVATE ORBISONA_VST3_MODULE=1)
