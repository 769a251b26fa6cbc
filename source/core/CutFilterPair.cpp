/*
 * Turns two cutoffs into filter designs and moves the filters' signal memory in and out of a
 * stereo loop. tune writes one design and its blends to both channels' records, load copies the
 * records into lanes, and store returns the memories, without which the next load would resume
 * from old ones.
 */
#include "core/CutFilterPair.h"

#include "models/FilterDesign.h"

#include <algorithm>
#include <cmath>

namespace kestrune
{

namespace
{
float smoothstep (float t) noexcept
{
    return t * t * (3.0f - 2.0f * t);
}

void retuneBoth (std::array<CutFilter<float>, 2>& channels, const Biquad& design, float stageBlend,
                 float wetBlend) noexcept
{
    for (auto& filter : channels)
        filter.retune (design, stageBlend, wetBlend);
}
} // namespace

void CutFilterPair::tune (double rate, float newHighPassHz, float newLowPassHz) noexcept
{
    // Compared with the cutoff last designed, so small moves add up until they pass the step; the
    // negated test also redesigns on NaN.
    if (!(std::abs (newHighPassHz - highPassHz) <= 0.5f))
    {
        const float f = highPassHz = newHighPassHz;
        // u runs from 0 at 20 Hz to 1 at 500 Hz on a log scale (500/20 = 25).
        const float u = std::log (std::max (20.0f, f) / 20.0f) / std::log (25.0f);
        // At 100 Hz u is ln 5 / ln 25 = 0.5, an even mix of one and two sections.
        const float stageBlend = u < 0.0f ? 1.0f : (u > 1.0f ? 0.0f : 1.0f - u);
        const float wetBlend = smoothstep (juce::jlimit (0.0f, 1.0f, (f - 20.0f) / 10.0f));
        retuneBoth (highPass, designOnePoleHighPass (rate, (double)f), stageBlend, wetBlend);
    }

    if (!(std::abs (newLowPassHz - lowPassHz) <= 10.0f))
    {
        const float f = lowPassHz = newLowPassHz;
        const float stageBlend =
            f < 2000.0f ? 0.0f : juce::jlimit (0.0f, 1.0f, std::log10 (std::min (f, 20000.0f) / 2000.0f));
        // 18.5 kHz gives 0.5; from 20 kHz up it is exactly 0, which makes retune switch the filter
        // off.
        const float wetBlend = smoothstep (juce::jlimit (0.0f, 1.0f, (20000.0f - f) / 3000.0f));
        retuneBoth (lowPass, designOnePoleLowPass (rate, (double)f), stageBlend, wetBlend);
    }
}

CutFilterPair::Running CutFilterPair::load() const noexcept
{
    Running running;
    running.lowPass.load (lowPass[0], lowPass[1]);
    running.highPass.load (highPass[0], highPass[1]);
    return running;
}

void CutFilterPair::store (const Running& running, bool stereo) noexcept
{
    running.lowPass.store (lowPass[0], lowPass[1], stereo);
    running.highPass.store (highPass[0], highPass[1], stereo);
}

void CutFilterPair::clear() noexcept
{
    for (auto* channels : {&highPass, &lowPass})
        for (auto& filter : *channels)
            filter.clear();
}

} // namespace kestrune
