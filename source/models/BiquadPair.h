#pragma once

#include "models/Biquad.h"
#include "models/StereoFrame.h"

namespace kestrune
{

// A left/right pair of sections stepped together, each lane in the same order
// of operations as Biquad::process. Loaded from the two channels' records
// before a loop and stored back after it.
struct BiquadPair
{
    StereoFrame b0, b1, b2, a1, a2, x1, x2, y1, y2;

    void load (const Biquad& l, const Biquad& r) noexcept
    {
        setCoefficients (l, r);
        x1 = stereoFrame (l.x1, r.x1);
        x2 = stereoFrame (l.x2, r.x2);
        y1 = stereoFrame (l.y1, r.y1);
        y2 = stereoFrame (l.y2, r.y2);
    }

    // Replaces the coefficients and keeps the signal memory.
    void setCoefficients (const Biquad& l, const Biquad& r) noexcept
    {
        b0 = stereoFrame (l.b0, r.b0);
        b1 = stereoFrame (l.b1, r.b1);
        b2 = stereoFrame (l.b2, r.b2);
        a1 = stereoFrame (l.a1, r.a1);
        a2 = stereoFrame (l.a2, r.a2);
    }

    // A mono chain leaves the right record as it was.
    void store (Biquad& l, Biquad& r, bool stereo) const noexcept
    {
        if (stereo)
            store<2> (l, r);
        else
            store<1> (l, r);
    }

    template <int NumChannels>
    void store (Biquad& l, Biquad& r) const noexcept
    {
        l.x1 = x1.get (0);
        l.x2 = x2.get (0);
        l.y1 = y1.get (0);
        l.y2 = y2.get (0);
        if constexpr (NumChannels == 2)
        {
            r.x1 = x1.get (1);
            r.x2 = x2.get (1);
            r.y1 = y1.get (1);
            r.y2 = y2.get (1);
        }
    }

    StereoFrame process (StereoFrame x) noexcept
    {
        const StereoFrame y = b0 * x + b1 * x1 + b2 * x2 - a2 * y2 - a1 * y1;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

} // namespace kestrune
