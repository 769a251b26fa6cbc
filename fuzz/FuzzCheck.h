#pragma once

#include "core/KestruneProcessor.h"

#include <atomic>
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

// The processor's parameters with the live value the audio path reads and
// the range it must stay in, looked up once: the tree state finds a live
// value by a string-keyed map, which per event would cost more than the
// check itself.
class ParameterChecks
{
public:
    explicit ParameterChecks (KestruneProcessor& processor)
    {
        for (auto* param : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
            require (ranged != nullptr, "a parameter without a range");
            entries.push_back ({ranged, processor.apvts.getRawParameterValue (ranged->getParameterID()),
                                &ranged->getNormalisableRange()});
        }
    }

    // Every normalised value lies in [0, 1], and the live value that the
    // audio path reads lies within its parameter's range (NaN fails both).
    void requireInRange() const
    {
        for (const auto& entry : entries)
        {
            const float normalised = entry.parameter->getValue();
            require (normalised >= 0.0f && normalised <= 1.0f, "normalised parameter value outside [0, 1]");
            const float live = entry.live->load();
            require (live >= entry.range->start && live <= entry.range->end, "live parameter value outside its range");
        }
    }

private:
    struct Entry
    {
        juce::RangedAudioParameter* parameter;
        const std::atomic<float>* live;
        const juce::NormalisableRange<float>* range;
    };
    std::vector<Entry> entries;
};

inline void requireParametersInRange (KestruneProcessor& processor)
{
    ParameterChecks (processor).requireInRange();
}

// The checks that walk every sample carry no coverage instrumentation: they
// are the harness, not the code under test, and their loop counters (one
// count a sample, so a new bucket for every block length) would hand
// libFuzzer features that say nothing about the processor, each one costing
// a look-up in its rare-feature list on every run.
#define KESTRUNE_FUZZ_UNINSTRUMENTED [[clang::no_sanitize ("coverage")]]

KESTRUNE_FUZZ_UNINSTRUMENTED inline bool allFinite (const juce::AudioBuffer<float>& buffer, int channels, int start,
                                                    int length)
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
KESTRUNE_FUZZ_UNINSTRUMENTED inline bool allWithin (const juce::AudioBuffer<float>& buffer, int channels, int start,
                                                    int length, float bound)
{
    for (int ch = 0; ch < channels; ++ch)
        for (int i = start; i < start + length; ++i)
            if (!(std::abs (buffer.getSample (ch, i)) <= bound))
                return false;
    return true;
}

} // namespace kestrune::fuzz
