#pragma once

#include "models/Biquad.h"
#include "models/DcBlocker.h"
#include "models/LinkedModel.h"
#include "models/simd/InstructionSet.h"

#include <array>
#include <tuple>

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

    template <typename Sample>
    struct Channel
    {
        BasicBiquad<Sample> highPass, lowPass;
        BasicDcBlocker<Sample> dcBlocker;
        BasicBiquad<Sample> peaking;

        template <typename Self>
        static auto members (Self& c) noexcept
        {
            return std::tie (c.highPass, c.lowPass, c.dcBlocker, c.peaking);
        }
    };

    template <typename Math, int NumChannels>
    KESTRUNE_LOOP_INLINE float run (float* __restrict left, float* __restrict right, int numSamples) noexcept;

    float harmonic = 0.1f;
    std::array<Channel<float>, 2> channels;
};

} // namespace kestrune
