#pragma once

#include "models/TimeConstants.h"
#include "models/simd/InstructionSet.h"

#include <algorithm>
#include <cmath>

namespace kestrune
{

// The feedback models' detector: instant attack, 15 ms exponential fall.
// A NaN input is ignored: the held peak goes on falling.
class PeakHold
{
public:
    void prepare (double sampleRate) noexcept { decay = timeCoeff (sampleRate, 15.0); }

    float process (float x) noexcept
    {
        peak = std::max (peak * decay, x);
        return peak;
    }

    void reset() noexcept { peak = 0.0f; }

private:
    float decay = 0.0f, peak = 0.0f;
};

// The held peak of a stereo-linked chunk (right null for mono) as a level in
// dB plus `offsetDb` (the model's threshold turned into a level above it):
// the peak's recurrence runs sample by sample, the conversion over the chunk,
// where it vectorises. Math supplies levelDb.
template <typename Math, int NumChannels>
KESTRUNE_LOOP_INLINE void heldLevelsDb (PeakHold& peak, const float* left, const float* right, int numSamples,
                                        float offsetDb, float* levels) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float l = std::abs (left[i]);
        levels[i] = peak.process (NumChannels == 2 ? std::max (l, std::abs (right[i])) : l);
    }
    for (int i = 0; i < numSamples; ++i)
        levels[i] = Math::levelDb (levels[i]) + offsetDb;
}

} // namespace kestrune
