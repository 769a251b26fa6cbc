#pragma once

#include "models/Biquad.h"
#include "models/LinkedModel.h"
#include "models/simd/InstructionSet.h"

#include <array>
#include <tuple>

namespace kestrune
{

// A clean bus compressor: feed-forward RMS detector (10 ms mean square),
// hard knee at 4:1, a fast gain attack and a linked soft clip whose ceiling
// drops as the reduction grows.
class VSC3Compressor final : public LinkedModel<VSC3Compressor>
{
public:
    static constexpr ModelIdentity kIdentity{"VCA", {0xff4a90d9u}, 5.5f};

    void prepare (double newSampleRate, int blockSize) override;
    void setTimeMultipliers (float attackMult, float releaseMult) override;

private:
    friend struct LoopAccess;

    void clearState() noexcept;

    template <typename Sample>
    struct Channel
    {
        BasicBiquad<Sample> peaking;

        template <typename Self>
        static auto members (Self& c) noexcept
        {
            return std::tie (c.peaking);
        }
    };

    template <typename Math, int NumChannels>
    KESTRUNE_LOOP_INLINE float run (float* __restrict left, float* __restrict right, int numSamples) noexcept;

public:
    // The loop as chunk steps (models/VSC3Steps.h), which another model's
    // loop can run inside its own (LinkedModel::processTogether).
    template <typename Math, int NumChannels>
    struct Steps;

private:
    float attackCoeff = 0.0f, releaseCoeff = 0.0f, meanSquareCoeff = 0.0f;
    float meanSquare = 0.0f, gain = 1.0f;
    std::array<Channel<float>, 2> channels;
};

} // namespace kestrune
