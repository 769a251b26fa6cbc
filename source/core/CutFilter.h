#pragma once

#include "models/Biquad.h"

namespace kestrune
{

// Two first-order sections whose slope and presence are faded: stageBlend
// fades from one section (6 dB/octave) to two (12 dB/octave), wetBlend from
// the unfiltered to the filtered signal. On one channel (float, the record a
// stage keeps) or on both channels of a stereo chain in the lanes of one
// register (StereoFrame, loaded from the records before a loop and stored
// back after it), each lane in the order of operations of the float filter.
//
// A filter whose wet blend is 0 (a cutoff at the end of its range) gives
// x + 0·(m − x) = x: it is off, passes its input through, and its sections
// start from silence when it is switched on again.
template <typename Sample>
struct CutFilter
{
    using Lanes = SampleLanes<Sample>;

    BasicBiquad<Sample> first, second;
    Sample stageBlend = Lanes::splat (1.0f);
    Sample wetBlend = Lanes::splat (1.0f);
    bool on = true;

    Sample process (Sample x) noexcept
    {
        if (!on)
            return x;
        const Sample a = first.process (x);
        const Sample b = second.process (a);
        const Sample m = a + stageBlend * (b - a);
        return x + wetBlend * (m - x);
    }

    void clear() noexcept
    {
        first.clear();
        second.clear();
    }

    // A record's new design for both sections and its blends; the signal memory is kept.
    void retune (const BasicBiquad<float>& design, float newStageBlend, float newWetBlend) noexcept
    {
        for (auto* section : {&first, &second})
        {
            section->b0 = design.b0;
            section->b1 = design.b1;
            section->b2 = design.b2;
            section->a1 = design.a1;
            section->a2 = design.a2;
        }
        stageBlend = newStageBlend;
        wetBlend = newWetBlend;
        on = newWetBlend != 0.0f;
    }

    // The lane form from the left and right records; the left one says whether the filter is on.
    void load (const CutFilter<float>& l, const CutFilter<float>& r) noexcept
    {
        on = l.wetBlend != 0.0f;
        first.load (l.first, r.first);
        second.load (l.second, r.second);
        stageBlend = Lanes::pack (l.stageBlend, r.stageBlend);
        wetBlend = Lanes::pack (l.wetBlend, r.wetBlend);
    }

    // Back into the records: a mono chain leaves the right one as it was, a
    // filter that is off clears both.
    void store (CutFilter<float>& l, CutFilter<float>& r, bool stereo) const noexcept
    {
        if (!on)
        {
            l.clear();
            r.clear();
            return;
        }
        first.store (l.first, r.first, stereo);
        second.store (l.second, r.second, stereo);
    }
};

} // namespace kestrune
