#include "core/InputStage.h"

#include "core/FrameChunk.h"
#include "core/ProcessorParameters.h"
#include "models/BiquadPair.h"
#include "models/FilterDesign.h"
#include "models/TimeConstants.h"

#include <algorithm>

namespace kestrune
{

void InputStage::prepare (double newRate, int maxBlock)
{
    rate = newRate;
    conditioned.setSize (2, maxBlock);
    referenceLevel.assign ((size_t)maxBlock, 0.0f);
    referenceStep.assign ((size_t)maxBlock, 0.0f);
    cuts.forgetTuning();

    // The K-weighting of loudness measurement: a +4 dB shelf above 1.7 kHz and a 38 Hz high-pass.
    const auto shelf = designHighShelf (rate, 1682.0, 4.0, 0.7071);
    const auto highPass = designHighPass (rate, 38.1, 0.5);
    kWeightShelf = {shelf, shelf};
    kWeightHighPass = {highPass, highPass};

    steps = {followerStep (3.0, rate), followerStep (0.7, rate), followerStep (0.3, rate)};
}

void InputStage::reset() noexcept
{
    cuts.clear();
    for (auto* sections : {&kWeightShelf, &kWeightHighPass})
        for (auto& section : *sections)
            section.clear();
}

void InputStage::seedReference (float energy) noexcept
{
    reference.loudness = reference.envFast = reference.envSlow = energy;
    reference.speed = 1.0f;
}

void InputStage::snap (float preGainDb)
{
    preGain.snap (rate, ProcessorParameters::gain (preGainDb));
}

// The loop works on local copies of the filter and follower state: the
// output pointers could alias the members, and the copies let the compiler
// keep the state in registers.
void InputStage::process (const float* const* in, int numChannels, int numSamples, const Settings& settings) noexcept
{
    const bool stereo = numChannels > 1;
    float* out[2] = {conditioned.getWritePointer (0), conditioned.getWritePointer (1)};
    float* level = referenceLevel.data();
    float* step = referenceStep.data();
    const auto s = steps;

    cuts.tune (rate, settings.highPassHz, settings.lowPassHz);
    preGain.setTargetValue (ProcessorParameters::gain (settings.preGainDb));
    auto gain = preGain;
    auto filters = cuts.load();
    BiquadPair kwShelf, kwHighPass;
    kwShelf.load (kWeightShelf[0], kWeightShelf[1]);
    kwHighPass.load (kWeightHighPass[0], kWeightHighPass[1]);
    auto r = reference;
    FrameChunk chunk;

    // The loop for what is working: with both cut filters off and the gain
    // steady at exactly 1 (the defaults) their steps contribute nothing
    // (x·1 = x) and are left out, bit for bit.
    const auto run = [&] (auto&& applyGain, auto&& applyCuts)
    {
        for (int start = 0; start < numSamples; start += FrameChunk::kLength)
        {
            const int len = std::min (FrameChunk::kLength, numSamples - start);
            chunk.gather (in, stereo, start, len);

            for (int t = 0; t < len; ++t)
            {
                const int i = start + t;
                const StereoFrame c = applyCuts (applyGain (chunk[t]));
                const StereoFrame k = kwHighPass.process (kwShelf.process (c));
                const auto sc = FrameChunk::spread (c), sk = FrameChunk::spread (k * k);
                out[0][i] = sc[0];
                float e = sk[0];
                if (stereo)
                {
                    out[1][i] = sc[1];
                    e += sk[1];
                }

                // The reference follows the input energy with 3 s; when the 0.7 s
                // envelope runs more than 1.5 times above the 3 s one, it speeds up
                // by up to 40 times and decays back with 0.3 s. Silence freezes it.
                float z = 0.0f;
                if (e > 1e-9f)
                {
                    r.envFast += (e - r.envFast) * s.fast;
                    r.envSlow += (e - r.envSlow) * s.slow;
                    const float q = r.envFast / std::max (1e-20f, r.envSlow) - 1.5f;
                    const float burst = q > 0.0f ? std::min (20.0f * q + 1.0f, 40.0f) : 1.0f;
                    r.speed = std::max (r.speed + (1.0f - r.speed) * s.speedDecay, burst);
                    z = std::min (s.slow * r.speed, 0.01f);
                    r.loudness += (e - r.loudness) * z;
                }
                level[i] = r.loudness;
                step[i] = z;
            }
        }
    };

    const auto ramped = [&gain] (StereoFrame x) { return x * gain.getNextValue(); };
    const auto unity = [] (StereoFrame x) { return x; };
    const auto cutsOn = [&filters] (StereoFrame x) { return filters.process (x); };
    const auto cutsOff = [] (StereoFrame x) { return x; };
    const bool anyCut = filters.lowPass.on || filters.highPass.on;
    if (!gain.isSmoothing() && gain.getCurrentValue() == 1.0f)
    {
        if (anyCut)
            run (unity, cutsOn);
        else
            run (unity, cutsOff);
    }
    else if (anyCut)
        run (ramped, cutsOn);
    else
        run (ramped, cutsOff);

    preGain = gain;
    cuts.store (filters, stereo);
    kwShelf.store (kWeightShelf[0], kWeightShelf[1], stereo);
    kwHighPass.store (kWeightHighPass[0], kWeightHighPass[1], stereo);
    reference = r;
}

} // namespace kestrune
