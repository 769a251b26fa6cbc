#pragma once

#include "models/Biquad.h"
#include "models/DcBlocker.h"
#include "models/LinkedModel.h"
#include "models/simd/InstructionSet.h"

#include <array>
#include <tuple>

namespace kestrune
{

// A smooth opto-style leveller: feed-forward, two peak envelopes mixed 0.6/0.4,
// a 10 dB soft knee at 3.5:1 and a long-term memory that holds 40 % of a
// sustained reduction while the fast reduction releases.
class LA4Compressor final : public LinkedModel<LA4Compressor>
{
public:
    static constexpr ModelIdentity kIdentity{"SILKY", {0xffd4a843u}, 4.47f};

    void prepare (double newSampleRate, int blockSize) override;
    void setTimeMultipliers (float attackMult, float releaseMult) override;

private:
    friend struct LoopAccess;

    void clearState() noexcept;

    template <typename Sample>
    struct Channel
    {
        BasicDcBlocker<Sample> dcBlocker;
        BasicBiquad<Sample> peaking, highShelf;

        template <typename Self>
        static auto members (Self& c) noexcept
        {
            return std::tie (c.dcBlocker, c.peaking, c.highShelf);
        }
    };

    template <typename Math, int NumChannels>
    KESTRUNE_LOOP_INLINE float run (float* __restrict left, float* __restrict right, int numSamples) noexcept;

public:
    // The loop as chunk steps (models/LA4Steps.h), which another model's
    // loop can run inside its own (LinkedModel::processTogether).
    template <typename Math, int NumChannels>
    struct Steps;

private:
    float attackFastCoeff = 0.0f, releaseFastCoeff = 0.0f;
    float attackSlowCoeff = 0.0f, releaseSlowCoeff = 0.0f;
    float gainSmoothCoeff = 0.0f, memoryUpCoeff = 0.0f, memoryDownCoeff = 0.0f;

    float envFast = 0.0f, envSlow = 0.0f, gainSmooth = 1.0f, grMemory = 0.0f;
    float harmonic = 0.09f;
    std::array<Channel<float>, 2> channels;
};

} // namespace kestrune
