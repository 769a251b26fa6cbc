#pragma once

#include <array>
#include <atomic>
#include <jack/jack.h>
#include <string>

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
        // Amplitude of the tone's frequency (its phase free, so a latency
        // does not matter) and the whole RMS, per input channel.
        std::array<double, 2> toneAmplitude{};
        std::array<double, 2> rms{};
    };

    // Skips settleFrames, then measures over frames (a whole number of the
    // tone's periods is taken).
    Measurement measure (int settleFrames, int frames, int timeoutMs);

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
    long long toneFrame = 0;
    long long framesLeft = 0;
    long long framesMeasured = 0;
    std::array<double, 2> sumSquares{}, sumSin{}, sumCos{};
    long long measureFrames = 0;
};

} // namespace kestrune::test
