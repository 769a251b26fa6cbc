/*
 * Sends a steady sine into a JACK graph and correlates what returns with that same sine, giving
 * the tone's level and purity per channel. The measuring thread prepares the sums and stores
 * Settling in `state`; the process callback then fills them, moving through Measuring to Done, and
 * the sums are read only once Done is seen. The port, wait, connect and measure calls need an open
 * client, so isOpen() has to be checked first.
 */
#include "JackToneProbe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace kestrune::test
{

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr int samplesPerPeriod = 48; // 1 kHz at 48 kHz
} // namespace

JackToneProbe::JackToneProbe (const std::string& serverName)
{
    // The tests retry while the server starts; libjack would report each try.
    jack_set_error_function ([] (const char*) {});
    jack_set_info_function ([] (const char*) {});

    jack_status_t status{};
    // JackServerName makes the call read the extra argument as the name of the server to join.
    client = jack_client_open ("kestrune-probe", static_cast<jack_options_t> (JackNoStartServer | JackServerName),
                               &status, serverName.c_str());
    if (client == nullptr)
        return;

    tone = jack_port_register (client, "tone", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    inputs[0] = jack_port_register (client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    inputs[1] = jack_port_register (client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback (client, processCallback, this);

    // Activation comes last because the callback may run from then on and uses all three ports. A
    // failure leaves `client` null, so the destructor has nothing to close.
    if (tone == nullptr || inputs[0] == nullptr || inputs[1] == nullptr || jack_activate (client) != 0)
    {
        jack_client_close (client);
        client = nullptr;
    }
}

JackToneProbe::~JackToneProbe()
{
    if (client != nullptr)
    {
        jack_deactivate (client);
        jack_client_close (client);
    }
}

double JackToneProbe::sampleRate() const
{
    return client != nullptr ? (double)jack_get_sample_rate (client) : 0.0;
}

double JackToneProbe::toneFrequency() const
{
    // A period is a fixed number of frames, so the pitch follows the server's rate: 48000 / 48
    // gives 1000 Hz, 44100 / 48 gives 918.75 Hz.
    return sampleRate() / samplesPerPeriod;
}

std::string JackToneProbe::tonePort() const
{
    return jack_port_name (tone);
}

std::string JackToneProbe::inputPort (int channel) const
{
    return jack_port_name (inputs[(size_t)channel]);
}

bool JackToneProbe::waitForPort (const std::string& name, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (jack_port_by_name (client, name.c_str()) == nullptr)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return true;
}

bool JackToneProbe::connect (const std::string& source, const std::string& destination) const
{
    return jack_connect (client, source.c_str(), destination.c_str()) == 0;
}

JackToneProbe::Measurement JackToneProbe::measure (int settleFrames, int windows, int framesPerWindow, int timeoutMs)
{
    // The integer division comes first and drops a partial period: 2450 frames become 51 * 48 =
    // 2448. Over whole periods a constant offset and the tone's harmonics cancel out of the sine
    // and cosine sums.
    windowFrames = framesPerWindow / samplesPerPeriod * samplesPerPeriod;
    sums.assign ((size_t)windows, {});
    framesLeft = settleFrames;
    // This store comes after the plain fields are set: its release order pairs with the callback's
    // acquire load and makes them visible there.
    state.store (Settling, std::memory_order_release);

    Measurement m;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (state.load (std::memory_order_acquire) != Done)
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            // `complete` is still false here, which tells a timeout from a measured silence.
            state.store (Idle, std::memory_order_release);
            return m;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    const auto median = [] (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        // For an even count this is the upper of the two middle values, element 10 of 20.
        return v[v.size() / 2];
    };
    m.complete = true;
    const auto n = (double)windowFrames;
    for (size_t ch = 0; ch < 2; ++ch)
    {
        std::vector<double> amplitudes, shares;
        for (const auto& w : sums)
        {
            // For an input A * sin(phase + d) the sums are n * A / 2 times cos(d) and sin(d), so
            // the root is n * A / 2 whatever the delay d.
            const double a = 2.0 * std::sqrt (w.sin[ch] * w.sin[ch] + w.cos[ch] * w.cos[ch]) / n;
            amplitudes.push_back (a);
            // A sine of amplitude a has the mean power a * a / 2, so 0.25 gives 0.03125. A silent
            // window counts as 0 instead of dividing by zero.
            shares.push_back (w.squares[ch] > 0.0 ? a * a / 2.0 / (w.squares[ch] / n) : 0.0);
        }
        m.toneAmplitude[ch] = median (amplitudes);
        m.tonePowerShare[ch] = median (shares);
    }
    state.store (Idle, std::memory_order_release);
    return m;
}

int JackToneProbe::processCallback (jack_nframes_t frames, void* self)
{
    static_cast<JackToneProbe*> (self)->process (frames);
    return 0;
}

void JackToneProbe::process (jack_nframes_t frames)
{
    auto* out = static_cast<float*> (jack_port_get_buffer (tone, frames));
    const float* in[2] = {static_cast<const float*> (jack_port_get_buffer (inputs[0], frames)),
                          static_cast<const float*> (jack_port_get_buffer (inputs[1], frames))};
    int current = state.load (std::memory_order_acquire);

    for (jack_nframes_t i = 0; i < frames; ++i, ++toneFrame)
    {
        // The remainder is taken before the conversion, so the phase stays within one period and
        // keeps its precision however long the probe runs.
        const double phase = twoPi * (double)(toneFrame % samplesPerPeriod) / samplesPerPeriod;
        out[i] = (float)(toneAmplitude * std::sin (phase));

        // The frame that ends the settling is not measured itself.
        if (current == Settling && --framesLeft <= 0)
        {
            window = 0;
            framesInWindow = 0;
            current = Measuring;
        }
        else if (current == Measuring)
        {
            auto& w = sums[window];
            for (size_t ch = 0; ch < 2; ++ch)
            {
                const double x = in[ch][i];
                w.squares[ch] += x * x;
                w.sin[ch] += x * std::sin (phase);
                w.cos[ch] += x * std::cos (phase);
            }
            if (++framesInWindow == windowFrames)
            {
                framesInWindow = 0;
                // Done also stops the summing for the rest of this cycle, so `window` never
                // indexes past the last entry.
                if (++window == sums.size())
                    current = Done;
            }
        }
    }

    // Only the transitions made here are published; Idle set by the
    // measuring thread is left as it is.
    int expected = state.load (std::memory_order_relaxed);
    if (expected != current && (expected == Settling || expected == Measuring))
        state.compare_exchange_strong (expected, current, std::memory_order_release);
}

} // namespace kestrune::test
