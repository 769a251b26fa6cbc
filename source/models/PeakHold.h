#pragma once

#include "models/TimeConstants.h"

namespace kestrune
{

// The feedback models' detector: instant attack, 15 ms exponential fall.
// A NaN input leaves the held peak unchanged.
class PeakHold
{
public:
    void prepare (double sampleRate) noexcept { decay = timeCoeff (sampleRate, 15.0); }

    float process (float x) noexcept
    {
        const float fallen = peak * decay;
        peak = x > fallen ? x : fallen;
        return peak;
    }

    void reset() noexcept { peak = 0.0f; }

private:
    float decay = 0.0f, peak = 0.0f;
};

} // namespace kestrune
