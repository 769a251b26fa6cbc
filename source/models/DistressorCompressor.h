#pragma once

#include "models/Biquad.h"
#include "models/DcBlocker.h"
#include "models/LinkedModel.h"
#include "models/simd/InstructionSet.h"

#include <array>
#include <tuple>

namespace kestrune
{

// A fast, heavily limiting peak compressor: the detector hears the input
// through a 100 Hz high-pass (the audio keeps its lows), hard knee at 20:1,
// a constant soft clip and a strong even harmonic.
class DistressorCompressor final : public LinkedModel<DistressorCompressor>
{
public:
    static constexpr ModelIdentity kIdentity{"MISTRESS", {0xffe05c2cu}, 6.5f};

    void prepare (double newSampleRate, int blockSize) override;
    void setTimeMultipliers (float attackMult, float releaseMult) override;

private:
    friend struct LoopAccess;

    void clearState() noexcept;

    template <typename Sample>
    struct Channel
    {
        BasicBiquad<Sample> detectorHighPass;
        BasicDcBlocker<Sample> dcBlocker;
        BasicBiquad<Sample> peaking;

        template <typename Self>
        static auto members (Self& c) noexcept
        {
            return std::tie (c.detectorHighPass, c.dcBlocker, c.peaking);
        }
    };

    template <typename Math, int NumChannels>
    KESTRUNE_LOOP_INLINE float run (float* __restrict left, float* __restrict right, int numSamples) noexcept;

public:
    // The loop as chunk steps (models/DistressorSteps.h), which another
    // model's loop can run inside its own (LinkedModel::processTogether).
    template <typename Math, int NumChannels>
    struct Steps;

private:
    float attackCoeff = 0.0f, releaseCoeff = 0.0f, gainSmoothCoeff = 0.0f;
    float env = 0.0f, gain = 1.0f;
    float harmonic = 0.18f;
    std::array<Channel<float>, 2> channels;
};

} // namespace kestrune
