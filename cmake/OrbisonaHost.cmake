# A second, small JUCE library for the host side: it hosts the built VST3 through
# JUCE's own VST3 hosting. The renderer and the hosting tests use it; the plug-in
# never does (hosting and the VST3 client are not compiled into one module).
add_library(orbisona_host STATIC)
orbisona_juce_settings(orbisona_host)
file(GLOB ORBISONA_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/host/*.cpp)
target_sources(orbisona_host PRIVATE ${ORBISONA_HOST_SOURCES})
target_include_directories(orbisona_host PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tools/host)
target_compile_definitions(orbisona_host PUBLIC
    JUCE_PLUGINHOST_VST3=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0)
target_link_libraries(orbisona_host
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_events
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::AUDIOCODECS
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
target_include_directories(orbisona_host INTERFACE $<TARGET_PROPERTY:orbisona_host,INCLUDE_DIRECTORIES>)
target_compile_definitions(orbisona_host INTERFACE $<TARGET_PROPERTY:orbisona_host,COMPILE_DEFINITIONS>)
set(ORBISONA_VST3_PATH "$<TARGET_FILE_DIR:Orbisona_VST3>/../..")
