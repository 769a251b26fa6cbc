#include "core/OutputStage.h"

#include "core/FrameChunk.h"
#include "core/ProcessorParameters.h"
#include "models/BiquadPair.h"
#include "models/FilterDesign.h"
#include "models/TimeConstants.h"

#include <algorithm>
#include <cmath>

namespace kestrune
{

namespace
{
// Replaces the coefficients of a running section and keeps its signal memory.
void setCoefficients (Biquad& section, const Biquad& design) noexcept
{
    section.b0 = design.b0;
    section.b1 = design.b1;
    section.b2 = design.b2;
    section.a1 = design.a1;
    section.a2 = design.a2;
}
} // namespace

void OutputStage::prepare (double newRate)
{
    rate = newRate;
    cuts.forgetTuning();
    lowEnd.fixedShelf[0] = lowEnd.fixedShelf[1] = designLowShelf (rate, 80.0, 2.0, 0.7);
    lowEnd.bandLowPass[0] = lowEnd.bandLowPass[1] = designLowPass (rate, 80.0, 0.7071);
    steps = {followerStep (0.01, rate), followerStep (0.15, rate), followerStep (0.08, rate)};
}

void OutputStage::reset() noexcept
{
    cuts.clear();
    for (auto& section : lowEnd.fixedShelf)
        section.clear();
    for (auto& section : lowEnd.bandLowPass)
        section.clear();
    lowEnd.dynamicShelf[0] = lowEnd.dynamicShelf[1] = designLowShelf (rate, 80.0, 0.0, 0.7);
    lowEnd.envelope = lowEnd.shelfDb = lowEnd.appliedDb = 0.0f;
}

void OutputStage::snap (float outputGainDb, float passThroughShare)
{
    outputGain.snap (rate, ProcessorParameters::gain (outputGainDb));
    passThrough.snap (rate, passThroughShare);
}

// The loop works on local copies of the filter and follower state: the
// output pointers could alias the members, and the copies let the compiler
// keep the state in registers.
void OutputStage::process (float* const* channels, const float* const* conditioned, int numChannels, int numSamples,
                           const Settings& settings, int controlCounter) noexcept
{
    const bool stereo = numChannels > 1;
    float* out[2] = {channels[0], stereo ? channels[1] : nullptr};

    passThrough.setTargetValue (settings.passThrough);
    if (passThrough.isSmoothing() || passThrough.getCurrentValue() > 0.0f)
        for (int i = 0; i < numSamples; ++i)
        {
            const float p = passThrough.getNextValue();
            for (int ch = 0; ch < numChannels; ++ch)
                out[ch][i] += p * conditioned[ch][i];
        }

    cuts.tune (rate, settings.highPassHz, settings.lowPassHz);
    outputGain.setTargetValue (ProcessorParameters::gain (settings.outputGainDb));
    auto gain = outputGain;
    auto filters = cuts.load();
    BiquadPair fixedShelf, bandLowPass, dynamicShelf;
    fixedShelf.load (lowEnd.fixedShelf[0], lowEnd.fixedShelf[1]);
    bandLowPass.load (lowEnd.bandLowPass[0], lowEnd.bandLowPass[1]);
    dynamicShelf.load (lowEnd.dynamicShelf[0], lowEnd.dynamicShelf[1]);
    float env = lowEnd.envelope, shelfDb = lowEnd.shelfDb;
    const auto s = steps;
    FrameChunk chunk;

    // The loop for what is working: with both cut filters off and the gain
    // steady at exactly 1 (the defaults) their steps contribute nothing
    // (x·1 = x) and are left out, bit for bit.
    const auto run = [&] (auto&& applyCuts, auto&& applyGain)
    {
        for (int start = 0; start < numSamples; start += FrameChunk::kLength)
        {
            const int len = std::min (FrameChunk::kLength, numSamples - start);
            chunk.gather (out, stereo, start, len);

            for (int t = 0; t < len; ++t)
            {
                const int i = start + t;
                const StereoFrame v = fixedShelf.process (applyGain (applyCuts (chunk[t])));

                const auto d = FrameChunk::spread (bandLowPass.process (v));
                const float dL = d[0];
                const float dR = stereo ? d[1] : dL;
                const float det = std::max (std::abs (dL), std::abs (dR));
                env += (det - env) * (det > env ? s.envelopeRise : s.envelopeFall);

                // +2.5 dB at most, starting at a low-band amplitude of 0.04
                // and full at 0.08. From 0.08 on the ramp is 2.5 exactly, so
                // its division is skipped there: 0.08f is 2·0.04f, so
                // env − 0.04f rounds to at least 0.04f, the quotient to at
                // least 1, and min (1, q) is 1 (a NaN still takes the ramp,
                // which gives 2.5 as well).
                const float target = env <= 0.04f   ? 0.0f
                                     : env >= 0.08f ? 2.5f
                                                    : 2.5f * std::min (1.0f, (env - 0.04f) / 0.04f);
                shelfDb += (target - shelfDb) * s.shelf;

                if (((controlCounter + i) & (kControlCadence - 1)) == 0 &&
                    std::abs (shelfDb - lowEnd.appliedDb) > 0.01f)
                {
                    lowEnd.appliedDb = shelfDb;
                    const auto design = designLowShelf (rate, 80.0, (double)lowEnd.appliedDb, 0.7);
                    dynamicShelf.setCoefficients (design, design);
                    setCoefficients (lowEnd.dynamicShelf[0], design);
                    setCoefficients (lowEnd.dynamicShelf[1], design);
                }

                const auto o = FrameChunk::spread (dynamicShelf.process (v));
                out[0][i] = o[0];
                if (stereo)
                    out[1][i] = o[1];
            }
        }
    };

    const auto cutsOn = [&filters] (StereoFrame x) { return filters.process (x); };
    const auto cutsOff = [] (StereoFrame x) { return x; };
    const auto ramped = [&gain] (StereoFrame x) { return x * gain.getNextValue(); };
    const auto unity = [] (StereoFrame x) { return x; };
    const bool anyCut = filters.lowPass.on || filters.highPass.on;
    if (!gain.isSmoothing() && gain.getCurrentValue() == 1.0f)
    {
        if (anyCut)
            run (cutsOn, unity);
        else
            run (cutsOff, unity);
    }
    else if (anyCut)
        run (cutsOn, ramped);
    else
        run (cutsOff, ramped);

    outputGain = gain;
    cuts.store (filters, stereo);
    fixedShelf.store (lowEnd.fixedShelf[0], lowEnd.fixedShelf[1], stereo);
    bandLowPass.store (lowEnd.bandLowPass[0], lowEnd.bandLowPass[1], stereo);
    dynamicShelf.store (lowEnd.dynamicShelf[0], lowEnd.dynamicShelf[1], stereo);
    lowEnd.envelope = env;
    lowEnd.shelfDb = shelfDb;
}

} // namespace kestrune
