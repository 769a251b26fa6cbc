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

// A fast FET-style feedback compressor: slope 11 with a 0.5 dB knee, a
// 2.91 ms attack, a drive that grows with the reduction and a 3 kHz lift.
class Spanky1176Compressor final : public LinkedModel<Spanky1176Compressor>
{
public:
    static constexpr ModelIdentity kIdentity{"SPANK", {0xffaa3377u}, 6.08f};

    void prepare (double newSampleRate, int blockSize) override;
    void setTimeMultipliers (float attackMult, float releaseMult) override;

private:
    friend struct LoopAccess;

    void clearState() noexcept;

    template <typename Sample>
    struct Channel
    {
        BasicDcBlocker<Sample> dcBlocker;
        BasicBiquad<Sample> peaking;

        template <typename Self>
        static auto members (Self& c) noexcept
        {
            return std::tie (c.dcBlocker, c.peaking);
        }
    };

    template <typename Math, int NumChannels>
    KESTRUNE_LOOP_INLINE float run (float* __restrict left, float* __restrict right, int numSamples) noexcept;

public:
    // The loop as chunk steps (models/Spanky1176Steps.h), which another
    // model's loop can run inside its own (LinkedModel::processTogether).
    template <typename Math, int NumChannels>
    struct Steps;

private:
    float attackCoeff = 0.0f, releaseCoeff = 0.0f;
    PeakHold peak;
    float grDb = 0.0f, gain = 1.0f;
    float harmonic = 0.06f;
    std::array<Channel<float>, 2> channels;
};

} // namespace kestrune
