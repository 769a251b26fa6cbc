#pragma once

#include <curl/curl.h>

namespace kestrune
{

// libcurl's easy interface, opened with dlopen when the first update check
// runs instead of linked: the plug-ins would otherwise carry libcurl (and its
// TLS and protocol libraries) into every host that loads them, for a check
// that runs only when the user asks for one. The header gives the types; the
// functions come from the installed library.
struct CurlLibrary
{
    CURL* (*easyInit)() = nullptr;
    void (*easyCleanup) (CURL*) = nullptr;
    CURLcode (*easySetopt) (CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyPerform) (CURL*) = nullptr;
    CURLcode (*easyGetinfo) (CURL*, CURLINFO, ...) = nullptr;

    // The library opened once per process (thread-safe); null when libcurl is
    // not installed or lacks one of the functions.
    static const CurlLibrary* get();
};

} // namespace kestrune
