#pragma once

#include "core/KestruneProcessor.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kestrune::fuzz
{

// A broken invariant ends the run the way a sanitizer report does, so that
// libFuzzer keeps the input that caused it.
[[noreturn]] inline void fail (const char* what)
{
    std::fprintf (stderr, "kestrune invariant broken: %s\n", what);
    std::abort();
}

inline void require (bool ok, const char* what)
{
    if (!ok)
        fail (what);
}

inline std::vector<float> normalisedValues (juce::AudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* param : processor.getParameters())
        values.push_back (param->getValue());
    return values;
}

// Both processors hold the same normalised value in every parameter; the
// first one that differs is named.
inline void requireSameValues (juce::AudioProcessor& a, juce::AudioProcessor& b, const char* what)
{
    const auto& pa = a.getParameters();
    const auto& pb = b.getParameters();
    require (pa.size() == pb.size(), what);
    for (int i = 0; i < pa.size(); ++i)
        if (pa[i]->getValue() != pb[i]->getValue())
        {
            std::fprintf (stderr, "parameter %d (%s): %.9g against %.9g\n", i, pa[i]->getName (64).toRawUTF8(),
                          (double)pa[i]->getValue(), (double)pb[i]->getValue());
            fail (what);
        }
}

// Every normalised value lies in [0, 1], and the live value that the audio
// path reads lies within its parameter's range (NaN fails both tests).
inline void requireParametersInRange (KestruneProcessor& processor)
{
    for (auto* param : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        require (ranged != nullptr, "a parameter without a range");
        const float normalised = ranged->getValue();
        require (normalised >= 0.0f && normalised <= 1.0f, "normalised parameter value outside [0, 1]");
        const float live = processor.apvts.getRawParameterValue (ranged->getParameterID())->load();
        const auto& range = ranged->getNormalisableRange();
        require (live >= range.start && live <= range.end, "live parameter value outside its range");
    }
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer, int channels, int start, int length)
{
    for (int ch = 0; ch < channels; ++ch)
        for (int i = start; i < start + length; ++i)
            if (!std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

// Whether every sample of the channels lies within ±bound, checked sample by
// sample: a NaN fails, where AudioBuffer::getMagnitude lets a NaN hide the
// rest of its block (its min/max scan returns 0 there).
inline bool allWithin (const juce::AudioBuffer<float>& buffer, int channels, int start, int length, float bound)
{
    for (int ch = 0; ch < channels; ++ch)
        for (int i = start; i < start + length; ++i)
            if (!(std::abs (buffer.getSample (ch, i)) <= bound))
                return false;
    return true;
}

} // namespace kestrune::fuzz
