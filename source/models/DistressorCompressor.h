#pragma once

#include "models/Biquad.h"
#include "models/CompressorBase.h"
#include "models/DcBlocker.h"
#include "models/simd/InstructionSet.h"

#include <array>

namespace kestrune
{

// A fast, heavily limiting peak compressor: the detector hears the input
// through a 100 Hz high-pass (the audio keeps its lows), hard knee at 20:1,
// a constant soft clip and a strong even harmonic.
class DistressorCompressor final : public CompressorBase
{
public:
    static constexpr ModelIdentity kIdentity{"MISTRESS", {0xffe05c2cu}, 6.5f};

    DistressorCompressor() : CompressorBase (kIdentity) {}
    void prepare (double newSampleRate, int blockSize) override;
    void process (juce::AudioBuffer<float>& buffer) override;
    // The same processing with the exact library functions in place of the
    // fast ones: the reference the fast path is held to.
    void processReference (juce::AudioBuffer<float>& buffer);
    void reset() override;
    void setTimeMultipliers (float attackMult, float releaseMult) override;

private:
    friend struct LoopAccess;

    struct Channel
    {
        Biquad detectorHighPass;
        DcBlocker dcBlocker;
        Biquad peaking;
    };

    // Gains are computed for a chunk of samples first, then applied per
    // channel, which keeps the filter memories in registers.
    static constexpr int kChunk = 64;

    template <typename Math, int NumChannels>
    KESTRUNE_LOOP_INLINE float run (float* __restrict left, float* __restrict right, int numSamples) noexcept;

    float attackCoeff = 0.0f, releaseCoeff = 0.0f, gainSmoothCoeff = 0.0f;
    float env = 0.0f, gain = 1.0f;
    float harmonic = 0.18f;
    std::array<Channel, 2> channels;
};

} // namespace kestrune
