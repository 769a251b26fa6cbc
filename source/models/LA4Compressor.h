#pragma once

#include "models/Biquad.h"
#include "models/CompressorBase.h"
#include "models/DcBlocker.h"
#include "models/simd/InstructionSet.h"

#include <array>

namespace kestrune
{

// A smooth opto-style leveller: feed-forward, two peak envelopes mixed 0.6/0.4,
// a 10 dB soft knee at 3.5:1 and a long-term memory that holds 40 % of a
// sustained reduction while the fast reduction releases.
class LA4Compressor final : public CompressorBase
{
public:
    static constexpr ModelIdentity kIdentity{"SILKY", {0xffd4a843u}, 4.47f};

    LA4Compressor() : CompressorBase (kIdentity) {}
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
        DcBlocker dcBlocker;
        Biquad peaking, highShelf;
    };

    // Gains are computed for a chunk of samples first, then applied per
    // channel, which keeps the filter memories in registers.
    static constexpr int kChunk = 64;

    template <typename Math, int NumChannels>
    KESTRUNE_LOOP_INLINE float run (float* __restrict left, float* __restrict right, int numSamples) noexcept;

    float attackFastCoeff = 0.0f, releaseFastCoeff = 0.0f;
    float attackSlowCoeff = 0.0f, releaseSlowCoeff = 0.0f;
    float gainSmoothCoeff = 0.0f, memoryUpCoeff = 0.0f, memoryDownCoeff = 0.0f;

    float envFast = 0.0f, envSlow = 0.0f, gainSmooth = 1.0f, grMemory = 0.0f;
    float harmonic = 0.09f;
    std::array<Channel, 2> channels;
};

} // namespace kestrune
