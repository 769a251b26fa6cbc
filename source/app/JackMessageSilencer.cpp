// Linked into the stand-alone app only.
//
// At start the app's device manager scans for a JACK server (JUCE opens a
// client with JackNoStartServer) and falls back to ALSA when none runs. For
// that failed connection libjack prints "Cannot connect to server socket",
// "jack server is not running or cannot be started" and the like to standard
// error, twice, through its error and info functions: noise for a user who
// does not run JACK at all. Both are set to drop the text before main runs,
// so before the first scan. Once a client connects, JUCE installs its own
// error function, which drops the text too outside debug builds.

#include <dlfcn.h>

#include <initializer_list>

namespace kestrune
{
namespace
{

void dropJackMessage (const char*) {}

class JackMessageSilencer
{
public:
    JackMessageSilencer()
    {
        // The handle stays open: JUCE loads the same library by this name
        // and gets this copy, with the functions set here.
        auto* jack = ::dlopen ("libjack.so.0", RTLD_LAZY);
        if (jack == nullptr)
            return; // no JACK: JUCE finds none either, and nothing prints

        using SetMessageFunction = void (*) (void (*) (const char*));
        for (const auto* name : {"jack_set_error_function", "jack_set_info_function"})
            if (auto* symbol = ::dlsym (jack, name))
                reinterpret_cast<SetMessageFunction> (symbol) (dropJackMessage);
    }
};

const JackMessageSilencer silencer;

} // namespace
} // namespace kestrune
