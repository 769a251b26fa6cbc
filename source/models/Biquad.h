#pragma once

#include "models/SampleLanes.h"

namespace kestrune
{

// One second-order section, direct form I, coefficients already divided by a0,
// on one channel (float) or on both channels of a stereo chain in the lanes of
// one register (StereoFrame), each lane in the same order of operations as the
// float section. A default-constructed section is the identity.
template <typename Sample>
struct BasicBiquad
{
    using Lanes = SampleLanes<Sample>;

    Sample b0 = Lanes::splat (1.0f), b1 = Lanes::splat (0.0f), b2 = Lanes::splat (0.0f);
    Sample a1 = Lanes::splat (0.0f), a2 = Lanes::splat (0.0f);
    Sample x1 = Lanes::splat (0.0f), x2 = Lanes::splat (0.0f), y1 = Lanes::splat (0.0f), y2 = Lanes::splat (0.0f);

    Sample process (Sample x) noexcept
    {
        // The last output enters last, so that the recursion from one output to
        // the next is one multiply and one subtraction long.
        const Sample y = b0 * x + b1 * x1 + b2 * x2 - a2 * y2 - a1 * y1;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void clear() noexcept { x1 = x2 = y1 = y2 = Lanes::splat (0.0f); }

    // A lane type's section loaded from the left and right channels' records
    // before a loop and stored back after it.
    void load (const BasicBiquad<float>& l, const BasicBiquad<float>& r) noexcept
    {
        setCoefficients (l, r);
        x1 = Lanes::pack (l.x1, r.x1);
        x2 = Lanes::pack (l.x2, r.x2);
        y1 = Lanes::pack (l.y1, r.y1);
        y2 = Lanes::pack (l.y2, r.y2);
    }

    // Replaces the coefficients and keeps the signal memory.
    void setCoefficients (const BasicBiquad<float>& l, const BasicBiquad<float>& r) noexcept
    {
        b0 = Lanes::pack (l.b0, r.b0);
        b1 = Lanes::pack (l.b1, r.b1);
        b2 = Lanes::pack (l.b2, r.b2);
        a1 = Lanes::pack (l.a1, r.a1);
        a2 = Lanes::pack (l.a2, r.a2);
    }

    // A mono chain leaves the right record as it was.
    void store (BasicBiquad<float>& l, BasicBiquad<float>& r, bool stereo) const noexcept
    {
        if (stereo)
            store<2> (l, r);
        else
            store<1> (l, r);
    }

    template <int NumChannels>
    void store (BasicBiquad<float>& l, BasicBiquad<float>& r) const noexcept
    {
        l.x1 = Lanes::lane (x1, 0);
        l.x2 = Lanes::lane (x2, 0);
        l.y1 = Lanes::lane (y1, 0);
        l.y2 = Lanes::lane (y2, 0);
        if constexpr (NumChannels == 2)
        {
            r.x1 = Lanes::lane (x1, 1);
            r.x2 = Lanes::lane (x2, 1);
            r.y1 = Lanes::lane (y1, 1);
            r.y2 = Lanes::lane (y2, 1);
        }
    }
};

using Biquad = BasicBiquad<float>;

} // namespace kestrune
