#pragma once

#include "models/Biquad.h"
#include "models/CompressorBase.h"
#include "models/DcBlocker.h"
#include "models/PeakHold.h"
#include "models/simd/InstructionSet.h"

#include <array>

namespace kestrune
{

// A fast FET-style feedback compressor: slope 11 with a 0.5 dB knee, a
// 2.91 ms attack, a drive that grows with the reduction and a 3 kHz lift.
class Spanky1176Compressor final : public CompressorBase
{
public:
    static constexpr ModelIdentity kIdentity{"SPANK", {0xffaa3377u}, 6.08f};

    Spanky1176Compressor() : CompressorBase (kIdentity) {}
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
        Biquad peaking;
    };

    // Gains are computed for a chunk of samples first, then applied per
    // channel, which keeps the filter memories in registers.
    static constexpr int kChunk = 64;

    template <typename Math, int NumChannels>
    KESTRUNE_LOOP_INLINE float run (float* __restrict left, float* __restrict right, int numSamples) noexcept;

    float attackCoeff = 0.0f, releaseCoeff = 0.0f;
    PeakHold peak;
    float grDb = 0.0f, gain = 1.0f;
    float harmonic = 0.06f;
    std::array<Channel, 2> channels;
};

} // namespace kestrune
