#include "updates/CurlLibrary.h"

#include <dlfcn.h>

#include <initializer_list>

namespace kestrune
{

namespace
{

template <typename Function>
bool bind (void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function> (dlsym (library, name));
    return function != nullptr;
}

const CurlLibrary* open()
{
    // Debian's libcurl4 installs the versioned name only; the unversioned one
    // comes with the development package.
    void* library = nullptr;
    for (const auto* name : {"libcurl.so.4", "libcurl.so"})
        if ((library = dlopen (name, RTLD_NOW | RTLD_LOCAL)) != nullptr)
            break;
    if (library == nullptr)
        return nullptr;

    // Kept open for the life of the process: a check's thread may still be
    // inside it when the editor that started it is gone.
    static CurlLibrary curl;
    const auto complete =
        bind (library, "curl_easy_init", curl.easyInit) && bind (library, "curl_easy_cleanup", curl.easyCleanup) &&
        bind (library, "curl_easy_setopt", curl.easySetopt) && bind (library, "curl_easy_perform", curl.easyPerform) &&
        bind (library, "curl_easy_getinfo", curl.easyGetinfo);
    return complete ? &curl : nullptr;
}

} // namespace

const CurlLibrary* CurlLibrary::get()
{
    static const CurlLibrary* const library = open();
    return library;
}

} // namespace kestrune
