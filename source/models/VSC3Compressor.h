#pragma once

#include "models/Biquad.h"
#include "models/CompressorBase.h"
#include "models/simd/InstructionSet.h"

#include <array>

namespace kestrune
{

// A clean bus compressor: feed-forward RMS detector (10 ms mean square),
// hard knee at 4:1, a fast gain attack and a linked soft clip whose ceiling
// drops as the reduction grows.
class VSC3Compressor final : public CompressorBase
{
public:
    static constexpr ModelIdentity kIdentity{"VCA", {0xff4a90d9u}, 5.5f};

    VSC3Compressor() : CompressorBase (kIdentity) {}
    void prepare (double newSampleRate, int blockSize) override;
    void process (juce::AudioBuffer<float>& buffer) override;
    // The same processing with the exact library functions in place of the
    // fast ones: the reference the fast path is held to.
    void processReference (juce::AudioBuffer<float>& buffer);
    void reset() override;
    void setTimeMultipliers (float attackMult, float releaseMult) override;

private:
    friend struct LoopAccess;

    // Gains are computed for a chunk of samples first, then applied per
    // channel, which keeps the filter memories in registers.
    static constexpr int kChunk = 64;

    template <typename Math, int NumChannels>
    KESTRUNE_LOOP_INLINE float run (float* __restrict left, float* __restrict right, int numSamples) noexcept;

    float attackCoeff = 0.0f, releaseCoeff = 0.0f, meanSquareCoeff = 0.0f;
    float meanSquare = 0.0f, gain = 1.0f;
    std::array<Biquad, 2> peaking;
};

} // namespace kestrune
