#include "models/DistressorCompressor.h"

#include "models/Decibels.h"
#include "models/FilterDesign.h"
#include "models/LinkedBlock.h"
#include "models/Saturation.h"
#include "models/TimeConstants.h"

#include <algorithm>
#include <cmath>

namespace kestrune
{

void DistressorCompressor::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    setTimeMultipliers (1.0f, 1.0f);
    harmonic = 0.18f;
    for (auto& c : channels)
    {
        c.detectorHighPass = designOnePoleHighPass (sampleRate, 100.0);
        c.dcBlocker.prepare (sampleRate);
        c.peaking = designPeaking (sampleRate, 2300.0, 0.8, 0.9);
    }
    reset();
}

void DistressorCompressor::setTimeMultipliers (float attackMult, float releaseMult)
{
    const double a = static_cast<double> (attackMult), r = static_cast<double> (releaseMult);
    attackCoeff = guardedTimeCoeff (sampleRate, 0.05 * a);
    releaseCoeff = timeCoeff (sampleRate, 80.0 * r);
    gainSmoothCoeff = timeCoeff (sampleRate, 0.5 * r);
}

void DistressorCompressor::reset()
{
    env = 0.0f;
    gain = 1.0f;
    for (auto& c : channels)
    {
        c.detectorHighPass.clear();
        c.dcBlocker.reset();
        c.peaking.clear();
    }
    meterGrDb.store (0.0f, std::memory_order_relaxed);
}

void DistressorCompressor::process (juce::AudioBuffer<float>& buffer)
{
    processLinkedBlock (buffer, meterGrDb,
                        [this] (auto count, ChannelPointers io, int n)
                        { return run<decltype (count)::value> (io, n); });
}

template <int NumChannels>
float DistressorCompressor::run (float* const* io, int numSamples) noexcept
{
    float largest = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        float y[2] = {io[0][i], NumChannels == 2 ? io[1][i] : 0.0f};

        float x = 0.0f;
        for (int ch = 0; ch < NumChannels; ++ch)
            x = std::max (x, std::abs (channels[(size_t)ch].detectorHighPass.process (y[ch])));

        const float c = x > env ? attackCoeff : releaseCoeff;
        env = c * env + (1.0f - c) * x;

        const float lvl = levelDb (env) + 25.13f;
        const float target = lvl < 0.0f ? 1.0f : dbToGain (-0.95f * lvl);
        gain = gainSmoothCoeff * gain + (1.0f - gainSmoothCoeff) * target;
        const float gr = reductionDb (gain);
        largest = std::max (largest, gr);

        y[0] *= gain;
        y[1] *= gain;
        softClipLinked (2.5f, y[0], y[1]);

        for (int ch = 0; ch < NumChannels; ++ch)
        {
            auto& chan = channels[(size_t)ch];
            io[ch][i] = chan.peaking.process (chan.dcBlocker.process (evenHarmonic (y[ch], harmonic)));
        }
    }
    return largest;
}

} // namespace kestrune
