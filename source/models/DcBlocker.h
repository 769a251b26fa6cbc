#pragma once

#include "models/SampleLanes.h"

#include <cmath>

namespace kestrune
{

struct SectionLanes;

// First-order DC blocker with a 3 Hz corner: y = x - x1 + R*y1, on one
// channel (float) or on both channels of a stereo chain in the lanes of one
// register (StereoFrame), each lane as the float blocker.
template <typename Sample>
class BasicDcBlocker
{
public:
    using Lanes = SampleLanes<Sample>;

    void prepare (double sampleRate) noexcept
    {
        r = static_cast<float> (std::exp (-6.283185307179586 * 3.0 / sampleRate));
        reset();
    }

    Sample process (Sample x) noexcept
    {
        const Sample y = x - x1 + r * y1;
        x1 = x;
        y1 = y;
        return y;
    }

    void reset() noexcept { x1 = y1 = Lanes::splat (0.0f); }

    // A lane type's blocker loaded from the left and right channels' blockers
    // before a loop and stored back after it; a mono chain leaves the right
    // blocker as it was.
    void load (const BasicDcBlocker<float>& left, const BasicDcBlocker<float>& right) noexcept
    {
        r = Lanes::pack (left.r, right.r);
        x1 = Lanes::pack (left.x1, right.x1);
        y1 = Lanes::pack (left.y1, right.y1);
    }

    template <int NumChannels>
    void store (BasicDcBlocker<float>& left, BasicDcBlocker<float>& right) const noexcept
    {
        left.x1 = Lanes::lane (x1, 0);
        left.y1 = Lanes::lane (y1, 0);
        if constexpr (NumChannels == 2)
        {
            right.x1 = Lanes::lane (x1, 1);
            right.y1 = Lanes::lane (y1, 1);
        }
    }

private:
    template <typename>
    friend class BasicDcBlocker;
    friend struct SectionLanes;

    Sample r = Lanes::splat (0.0f), x1 = Lanes::splat (0.0f), y1 = Lanes::splat (0.0f);
};

using DcBlocker = BasicDcBlocker<float>;

} // namespace kestrune
