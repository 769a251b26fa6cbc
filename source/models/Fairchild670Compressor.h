#pragma once

#include "models/Biquad.h"
#include "models/DcBlocker.h"
#include "models/LinkedModel.h"
#include "models/PeakHold.h"
#include "models/simd/InstructionSet.h"

#include <array>
#include <cstdint>

namespace kestrune
{

// A variable-mu feedback limiter whose time constants slide continuously
// through six positions (300 ms to 25 s release) the longer it works: the
// position rises toward 1 with a 2 s constant while the target exceeds 1 dB
// and falls back with a 4 s constant otherwise. Its time constants are
// recomputed every 64 samples from the position and the stored multipliers.
class Fairchild670Compressor final : public LinkedModel<Fairchild670Compressor>
{
public:
    static constexpr ModelIdentity kIdentity{"F*670*D", {0xffffffffu}, 5.28f};

    void prepare (double newSampleRate, int blockSize) override;
    void setTimeMultipliers (float newAttackMult, float newReleaseMult) override;

    // The continuous time-constant position, 0 (fastest) to 1 (slowest).
    float getTimeConstantPosition() const noexcept { return tcPosition; }

    static const float kTCAttack[6];
    static const float kTCRelease[6];

private:
    friend struct LoopAccess;

    void clearState() noexcept;

    struct Channel
    {
        DcBlocker dcBlocker;
        Biquad highPass, peaking, highShelf;
    };

    template <typename Math, int NumChannels, typename Companion = NoCompanion>
    KESTRUNE_LOOP_INLINE float run (float* __restrict left, float* __restrict right, int numSamples,
                                    Companion&& companion = {}) noexcept;
    void updateTimeConstants() noexcept;

    float attackMult = 1.0f, releaseMult = 1.0f;
    float attackCoeff = 0.0f, releaseCoeff = 0.0f;
    PeakHold peak;
    float gain = 1.0f, grDb = 0.0f;
    float tcPosition = 0.0f, tcUpCoeff = 0.0f, tcDownCoeff = 0.0f;
    // Wraps at 2^32, a multiple of the 64-sample cadence, so the cadence holds.
    std::uint32_t controlCount = 0;
    float harmonic = 0.01f;
    std::array<Channel, 2> channels;
};

} // namespace kestrune
