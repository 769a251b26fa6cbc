#pragma once

#include "models/Biquad.h"
#include "models/CompressorBase.h"
#include "models/DcBlocker.h"
#include "models/simd/InstructionSet.h"

#include <array>

namespace kestrune
{

// A console mic-pre: no gain reduction, only band limiting (30 Hz to 15 kHz),
// a linked soft clip with drive 3, an even harmonic and a 3 kHz presence lift.
class SSLMicPreCompressor final : public CompressorBase
{
public:
    static constexpr ModelIdentity kIdentity{"CNSLPRE", {0xff1a5ea8u}, 0.21f};

    SSLMicPreCompressor() : CompressorBase (kIdentity) {}
    void prepare (double newSampleRate, int blockSize) override;
    void process (juce::AudioBuffer<float>& buffer) override;
    // The same processing with the exact library functions in place of the
    // fast ones: the reference the fast path is held to.
    void processReference (juce::AudioBuffer<float>& buffer);
    void reset() override;

private:
    friend struct LoopAccess;

    struct Channel
    {
        Biquad highPass, lowPass;
        DcBlocker dcBlocker;
        Biquad peaking;
    };

    // Gains are computed for a chunk of samples first, then applied per
    // channel, which keeps the filter memories in registers.
    static constexpr int kChunk = 64;

    template <typename Math, int NumChannels>
    KESTRUNE_LOOP_INLINE float run (float* __restrict left, float* __restrict right, int numSamples) noexcept;

    float harmonic = 0.1f;
    std::array<Channel, 2> channels;
};

} // namespace kestrune
