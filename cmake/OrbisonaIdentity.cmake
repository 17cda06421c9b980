# The plug-in's identity, in one place: the build passes it to JUCE's plug-in
# wrappers (VST3 and Unity) and generates src/packaging/Identity.h from it for
# the code. Change a value here and nowhere else.
set(ORBISONA_PRODUCT_NAME "Orbisona")
set(ORBISONA_VERSION "0.9.5")
set(ORBISONA_COMPANY_NAME "VORN")
set(ORBISONA_COMPANY_WEBSITE "https://vorn.audio")
set(ORBISONA_COMPANY_EMAIL "plugins@vorn.audio")
set(ORBISONA_MANUFACTURER_CODE "VORN")
set(ORBISONA_PLUGIN_CODE "orbi")
