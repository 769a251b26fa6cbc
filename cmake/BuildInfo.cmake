# The one place that fixes the product's name, version and build number.
set(KESTRUNE_PRODUCT_NAME "kestrune")
set(KESTRUNE_VERSION "${PROJECT_VERSION}")
set(KESTRUNE_BUILD_NUMBER 161)

# The LV2 URI identifies the plug-in in hosts' saved sessions: never change it.
set(KESTRUNE_LV2_URI "https://kestrune.example.com/lv2/kestrune"
    CACHE STRING "Stable LV2 URI of the plug-in")

# Addresses the application opens: the update document (a primary and a
# fallback host) and the four link pages of the About dialog. No server is
# published yet, so the defaults are reserved example.com addresses that a
# release build overrides. Every one must be https.
set(KESTRUNE_PRIMARY_UPDATE_URL "https://updates.example.com/kestrune/latest.json"
    CACHE STRING "Primary address of the update document")
set(KESTRUNE_FALLBACK_UPDATE_URL "https://updates-mirror.example.com/kestrune/latest.json"
    CACHE STRING "Fallback address of the update document, on a second host")
set(KESTRUNE_WEBSITE_URL "https://kestrune.example.com/"
    CACHE STRING "The maker's website (About dialog)")
set(KESTRUNE_INSTAGRAM_URL "https://kestrune.example.com/instagram"
    CACHE STRING "The maker's Instagram page (About dialog)")
set(KESTRUNE_YOUTUBE_URL "https://kestrune.example.com/youtube"
    CACHE STRING "The maker's YouTube channel (About dialog)")
set(KESTRUNE_DONATE_URL "https://kestrune.example.com/donate"
    CACHE STRING "The maker's donation page (About dialog)")

foreach(address PRIMARY_UPDATE FALLBACK_UPDATE WEBSITE INSTAGRAM YOUTUBE DONATE)
    if(NOT KESTRUNE_${address}_URL MATCHES "^https://[-A-Za-z0-9._~:/?#@!&'()*+,;=%]+$")
        message(FATAL_ERROR "KESTRUNE_${address}_URL must be an https address in URL characters "
            "(no spaces, quotes, backslashes or '$'): '${KESTRUNE_${address}_URL}'")
    endif()
endforeach()
foreach(address PRIMARY_UPDATE FALLBACK_UPDATE)
    if(NOT KESTRUNE_${address}_URL MATCHES "/latest\\.json$")
        message(FATAL_ERROR "KESTRUNE_${address}_URL must name a latest.json document")
    endif()
    string(REGEX REPLACE "^https://([^/?#]*).*$" "\\1" KESTRUNE_${address}_HOST "${KESTRUNE_${address}_URL}")
endforeach()
if(KESTRUNE_PRIMARY_UPDATE_HOST STREQUAL KESTRUNE_FALLBACK_UPDATE_HOST)
    message(FATAL_ERROR "The fallback update address must be on another host than the primary one")
endif()
