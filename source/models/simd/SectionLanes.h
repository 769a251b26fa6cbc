#pragma once

#include "models/Biquad.h"
#include "models/DcBlocker.h"

namespace kestrune
{

// One filter section's coefficients and memories, left and right, loaded into
// and stored from two lanes of the nine vectors (b0 .. y2) a lane-packed
// cascade keeps. The cascade gives its own lane layout: set (vector, left,
// right) writes the section's two lanes, get (vector, channel) reads one. A
// DC blocker is the section 1, -1, 0 / -r, 0, whose terms are those of
// DcBlocker::process. A mono chain leaves the right section as it was.
struct SectionLanes
{
    template <typename Vectors, typename Set>
    static void load (Vectors& g, const Biquad& l, const Biquad& r, Set&& set) noexcept
    {
        set (g.b0, l.b0, r.b0);
        set (g.b1, l.b1, r.b1);
        set (g.b2, l.b2, r.b2);
        set (g.a1, l.a1, r.a1);
        set (g.a2, l.a2, r.a2);
        set (g.x1, l.x1, r.x1);
        set (g.x2, l.x2, r.x2);
        set (g.y1, l.y1, r.y1);
        set (g.y2, l.y2, r.y2);
    }

    template <typename Vectors, typename Set>
    static void load (Vectors& g, const DcBlocker& l, const DcBlocker& r, Set&& set) noexcept
    {
        set (g.b0, 1.0f, 1.0f);
        set (g.b1, -1.0f, -1.0f);
        set (g.b2, 0.0f, 0.0f);
        set (g.a1, -l.r, -r.r);
        set (g.a2, 0.0f, 0.0f);
        set (g.x1, l.x1, r.x1);
        set (g.x2, 0.0f, 0.0f);
        set (g.y1, l.y1, r.y1);
        set (g.y2, 0.0f, 0.0f);
    }

    template <int NumChannels, typename Vectors, typename Get>
    static void store (const Vectors& g, Biquad& l, Biquad& r, Get&& get) noexcept
    {
        l.x1 = get (g.x1, 0);
        l.x2 = get (g.x2, 0);
        l.y1 = get (g.y1, 0);
        l.y2 = get (g.y2, 0);
        if constexpr (NumChannels == 2)
        {
            r.x1 = get (g.x1, 1);
            r.x2 = get (g.x2, 1);
            r.y1 = get (g.y1, 1);
            r.y2 = get (g.y2, 1);
        }
    }

    template <int NumChannels, typename Vectors, typename Get>
    static void store (const Vectors& g, DcBlocker& l, DcBlocker& r, Get&& get) noexcept
    {
        l.x1 = get (g.x1, 0);
        l.y1 = get (g.y1, 0);
        if constexpr (NumChannels == 2)
        {
            r.x1 = get (g.x1, 1);
            r.y1 = get (g.y1, 1);
        }
    }
};

} // namespace kestrune
