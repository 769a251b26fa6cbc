#include "updates/BrowserLauncher.h"

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace kestrune
{

bool BrowserLauncher::open (const juce::String& address)
{
    if (!address.startsWith ("https://") || address.length() <= 8)
        return false;

    const auto argument = address.toStdString();
    char program[] = "xdg-open";
    char* const argv[] = {program, const_cast<char*> (argument.c_str()), nullptr};

    // In a session of its own, as a browser started from a desktop is: it
    // outlives the app and does not get the app's terminal signals.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const auto started = posix_spawnp (&child, program, nullptr, &attributes, argv, environ) == 0;
    posix_spawnattr_destroy (&attributes);
    if (!started)
        return false;

    // xdg-open hands the address on and ends; its exit is collected so that
    // it leaves no zombie behind.
    std::thread ([child] { waitpid (child, nullptr, 0); }).detach();
    return true;
}

} // namespace kestrune
