#pragma once

#include <array>
#include <atomic>
#include <jack/jack.h>
#include <string>
#include <vector>

namespace kestrune::test
{

// A JACK client of the tests: it plays a sine from its output port "tone"
// and measures what arrives at its input ports "in_1" and "in_2", so that an
// application connected between them can be checked from outside.
class JackToneProbe
{
public:
    // Opens the client on the named server (never starting one itself).
    explicit JackToneProbe (const std::string& serverName);
    ~JackToneProbe();

    JackToneProbe (const JackToneProbe&) = delete;
    JackToneProbe& operator= (const JackToneProbe&) = delete;

    bool isOpen() const { return client != nullptr; }
    double sampleRate() const;
    double toneFrequency() const;
    static constexpr double toneAmplitude = 0.25;

    std::string tonePort() const;
    std::string inputPort (int channel) const;

    bool waitForPort (const std::string& name, int timeoutMs) const;
    bool connect (const std::string& source, const std::string& destination) const;

    struct Measurement
    {
        bool complete = false;
        // Per input channel: the amplitude at the tone's frequency (phase
        // free, so a latency does not matter), and the share of the whole
        // power that the tone holds. Each is the median over the windows, so
        // that one late cycle of a loaded test machine does not count.
        std::array<double, 2> toneAmplitude{};
        std::array<double, 2> tonePowerShare{};
    };

    // Skips settleFrames, then measures `windows` windows of windowFrames
    // (rounded down to whole periods of the tone).
    Measurement measure (int settleFrames, int windows, int windowFrames, int timeoutMs);

private:
    static int processCallback (jack_nframes_t frames, void* self);
    void process (jack_nframes_t frames);

    jack_client_t* client = nullptr;
    jack_port_t* tone = nullptr;
    std::array<jack_port_t*, 2> inputs{};

    // Written by the process callback only; read after `state` is Done.
    enum State
    {
        Idle,
        Settling,
        Measuring,
        Done
    };
    std::atomic<int> state{Idle};
    struct WindowSums
    {
        std::array<double, 2> squares{}, sin{}, cos{};
    };
    long long toneFrame = 0;
    long long framesLeft = 0;
    long long windowFrames = 0;
    long long framesInWindow = 0;
    size_t window = 0;
    std::vector<WindowSums> sums;
};

} // namespace kestrune::test
