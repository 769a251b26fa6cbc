#pragma once

#include "models/TimeConstants.h"

#include <algorithm>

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

} // namespace kestrune
