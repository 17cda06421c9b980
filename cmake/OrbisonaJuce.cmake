# Settings every JUCE target of the project shares.
function(orbisona_juce_settings target)
    target_compile_definitions(${target} PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        JUCE_MODAL_LOOPS_PERMITTED=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1)
    # Patched JUCE modules (OrbisonaJucePatches.cmake) come before Debian's.
    orbisona_use_patched_juce(${target})
    # GCC 12 warns inside JUCE's and the VST3 SDK's own headers.
    target_compile_options(${target} PRIVATE -Wno-dangling-pointer -Wno-stringop-overflow)
endfunction()
