#pragma once

#include "models/Biquad.h"
#include "models/DcBlocker.h"
#include "models/LinkedModel.h"
#include "models/simd/InstructionSet.h"

#include <array>

namespace kestrune
{

// A console mic-pre: no gain reduction, only band limiting (30 Hz to 15 kHz),
// a linked soft clip with drive 3, an even harmonic and a 3 kHz presence lift.
class SSLMicPreCompressor final : public LinkedModel<SSLMicPreCompressor>
{
public:
    static constexpr ModelIdentity kIdentity{"CNSLPRE", {0xff1a5ea8u}, 0.21f};

    void prepare (double newSampleRate, int blockSize) override;

private:
    friend struct LoopAccess;

    void clearState() noexcept;

    struct Channel
    {
        Biquad highPass, lowPass;
        DcBlocker dcBlocker;
        Biquad peaking;
    };

    template <typename Math, int NumChannels>
    KESTRUNE_LOOP_INLINE float run (float* __restrict left, float* __restrict right, int numSamples) noexcept;

    float harmonic = 0.1f;
    std::array<Channel, 2> channels;
};

} // namespace kestrune
