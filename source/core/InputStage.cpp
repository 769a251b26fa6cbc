#include "core/InputStage.h"

#include "core/FrameChunk.h"
#include "core/ProcessorParameters.h"

#include <algorithm>

namespace kestrune
{

void InputStage::prepare (double newRate, int maxBlock)
{
    rate = newRate;
    conditioned.setSize (2, maxBlock);
    cuts.forgetTuning();
}

void InputStage::reset() noexcept
{
    cuts.clear();
}

void InputStage::snap (float preGainDb)
{
    preGain.snap (rate, ProcessorParameters::gain (preGainDb));
}

// The loop works on local copies of the filter state: the output pointers
// could alias the members, and the copies let the compiler keep the state
// in registers.
void InputStage::process (const float* const* in, int numChannels, int numSamples, const Settings& settings) noexcept
{
    const bool stereo = numChannels > 1;
    float* out[2] = {conditioned.getWritePointer (0), conditioned.getWritePointer (1)};

    cuts.tune (rate, settings.highPassHz, settings.lowPassHz);
    preGain.setTargetValue (ProcessorParameters::gain (settings.preGainDb));
    auto gain = preGain;
    auto filters = cuts.load();
    FrameChunk chunk;

    // The loop for what is working: with both cut filters off and the gain
    // steady at exactly 1 (the defaults) their steps contribute nothing
    // (x·1 = x) and are left out, bit for bit; with neither working the
    // conditioned signal is the input.
    const auto run = [&] (auto&& applyGain, auto&& applyCuts)
    {
        for (int start = 0; start < numSamples; start += FrameChunk::kLength)
        {
            const int len = std::min (FrameChunk::kLength, numSamples - start);
            chunk.gather (in, stereo, start, len);

            for (int t = 0; t < len; ++t)
            {
                const int i = start + t;
                const auto c = FrameChunk::spread (applyCuts (applyGain (chunk[t])));
                out[0][i] = c[0];
                if (stereo)
                    out[1][i] = c[1];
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
            for (int ch = 0; ch < (stereo ? 2 : 1); ++ch)
                std::copy (in[ch], in[ch] + numSamples, out[ch]);
    }
    else if (anyCut)
        run (ramped, cutsOn);
    else
        run (ramped, cutsOff);

    preGain = gain;
    cuts.store (filters, stereo);
}

} // namespace kestrune
