#pragma once

#include "models/Biquad.h"
#include "models/DcBlocker.h"
#include "models/LinkedModel.h"
#include "models/PeakHold.h"
#include "models/simd/InstructionSet.h"

#include <array>
#include <tuple>

namespace kestrune
{

// An opto-style feedback leveller: a soft knee whose slope grows from 2 to
// 3.5 with the level, a two-stage release (a 60 ms fast stage and a slow
// stage that holds half of a long reduction), and a bass sag that thins loud
// low frequencies.
class LA2ACompressor final : public LinkedModel<LA2ACompressor>
{
public:
    static constexpr ModelIdentity kIdentity{"OPT", {0xffffffffu}, 4.86f};

    void prepare (double newSampleRate, int blockSize) override;
    void setTimeMultipliers (float attackMult, float releaseMult) override;

private:
    friend struct LoopAccess;

    void clearState() noexcept;

    template <typename Sample>
    struct Channel
    {
        BasicBiquad<Sample> sagLowPass;
        BasicDcBlocker<Sample> dcBlocker;
        BasicBiquad<Sample> lowShelf, highShelf;

        template <typename Self>
        static auto members (Self& c) noexcept
        {
            return std::tie (c.sagLowPass, c.dcBlocker, c.lowShelf, c.highShelf);
        }
    };

    template <typename Math, int NumChannels, typename Companion = NoCompanion>
    KESTRUNE_LOOP_INLINE float run (float* __restrict left, float* __restrict right, int numSamples,
                                    Companion&& companion = {}) noexcept;

    float attackCoeff = 0.0f, releaseCoeff = 0.0f, slowUpCoeff = 0.0f, slowDownCoeff = 0.0f;
    PeakHold peak;
    float grFast = 0.0f, grSlow = 0.0f, grTotal = 0.0f, gain = 1.0f;
    float harmonic = 0.07f;
    std::array<Channel<float>, 2> channels;
};

} // namespace kestrune
