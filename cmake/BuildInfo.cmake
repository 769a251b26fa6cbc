# The one place that fixes the product's name, version and build number.
set(KESTRUNE_PRODUCT_NAME "kestrune")
set(KESTRUNE_VERSION "${PROJECT_VERSION}")
set(KESTRUNE_BUILD_NUMBER 161)

# The LV2 URI identifies the plug-in in hosts' saved sessions: never change it.
set(KESTRUNE_LV2_URI "https://kestrune.example.com/lv2/kestrune"
    CACHE STRING "Stable LV2 URI of the plug-in")
