#pragma once

#include "core/CutFilterPair.h"
#include "core/ParameterSmoother.h"
#include "models/Biquad.h"

#include <array>

namespace kestrune
{

// The last stage at the processing rate, on the level-matched mix: the
// conditioned signal passed through when no slot is audible, the output cut
// filters, output gain, a fixed +2 dB low shelf at 80 Hz, then an 80 Hz low
// shelf whose boost (up to +2.5 dB) follows the level of the lowest octave.
class OutputStage
{
public:
    static constexpr int kControlCadence = 32; // samples between redesigns of the dynamic shelf

    struct Settings
    {
        float outputGainDb = 0.0f;
        float highPassHz = 20.0f;
        float lowPassHz = 20000.0f;
        float passThrough = 0.0f; // the share of the conditioned signal added to the mix
    };

    // The low-end stage: its sections left and right, the low band's
    // envelope, the boost it asks for and the boost the dynamic shelf has.
    struct LowEnd
    {
        std::array<Biquad, 2> fixedShelf, bandLowPass, dynamicShelf;
        float envelope = 0.0f;
        float shelfDb = 0.0f;
        float appliedDb = 0.0f;
    };

    // Per-sample steps at the processing rate.
    struct LowEndSteps
    {
        float envelopeRise = 0.0f; // 10 ms
        float envelopeFall = 0.0f; // 150 ms
        float shelf = 0.0f;        // 80 ms
    };

    void prepare (double rate);

    // Processes numSamples of the mix in channels in place (channels[1]
    // null in mono); conditioned is the input stage's signal. The dynamic
    // shelf is redesigned where (controlCounter + i) is a multiple of the cadence.
    void process (float* const* channels, const float* const* conditioned, int numChannels, int numSamples,
                  const Settings& settings, int controlCounter) noexcept;

    // Clears the memories and the low-end follower, the dynamic shelf back at 0 dB.
    void reset() noexcept;

    // Output gain and pass-through at their values with no ramp.
    void snap (float outputGainDb, float passThrough);

    ParameterSmoother passThrough, outputGain;
    CutFilterPair cuts;
    LowEnd lowEnd;
    LowEndSteps steps;

private:
    double rate = 44100.0;
};

} // namespace kestrune
