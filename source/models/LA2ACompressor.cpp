#include "models/LA2ACompressor.h"

#include "models/Decibels.h"
#include "models/FilterDesign.h"
#include "models/LinkedBlock.h"
#include "models/Saturation.h"
#include "models/SoftKnee.h"
#include "models/TimeConstants.h"

#include <algorithm>
#include <cmath>

namespace kestrune
{

void LA2ACompressor::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    setTimeMultipliers (1.0f, 1.0f);
    peak.prepare (sampleRate);
    harmonic = 0.07f;
    for (auto& c : channels)
    {
        c.dcBlocker.prepare (sampleRate);
        c.lowShelf = designLowShelf (sampleRate, 100.0, 1.0, 0.7071);
        c.highShelf = designHighShelf (sampleRate, 13000.0, -1.5, 0.7071);
        c.sagLowPass = designOnePoleLowPass (sampleRate, 120.0);
    }
    reset();
}

void LA2ACompressor::setTimeMultipliers (float attackMult, float releaseMult)
{
    const double a = static_cast<double> (attackMult), r = static_cast<double> (releaseMult);
    attackCoeff = std::max (0.8f, guardedTimeCoeff (sampleRate, 43.05 * a));
    releaseCoeff = timeCoeff (sampleRate, 60.0 * r);
    slowUpCoeff = timeCoeff (sampleRate, 1500.0 * r);
    slowDownCoeff = timeCoeff (sampleRate, 3000.0 * r);
}

void LA2ACompressor::reset()
{
    peak.reset();
    grFast = grSlow = grTotal = 0.0f;
    gain = 1.0f;
    for (auto& c : channels)
    {
        c.sagLowPass.clear();
        c.dcBlocker.reset();
        c.lowShelf.clear();
        c.highShelf.clear();
    }
    meterGrDb.store (0.0f, std::memory_order_relaxed);
}

void LA2ACompressor::process (juce::AudioBuffer<float>& buffer)
{
    processLinkedBlock (buffer, meterGrDb,
                        [this] (auto count, ChannelPointers io, int n)
                        { return run<decltype (count)::value> (io, n); });
}

template <int NumChannels>
float LA2ACompressor::run (float* const* io, int numSamples) noexcept
{
    float largest = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        float y[2] = {io[0][i], NumChannels == 2 ? io[1][i] : 0.0f};

        const float pk = peak.process (std::max (std::abs (y[0]), std::abs (y[1])));
        const float over = levelDb (pk) - grTotal + 25.11f;
        const float slope = 2.0f + 1.5f * (1.0f - std::exp (-std::max (over, 0.0f) / 10.0f));
        const float target = softKnee (over, 4.0f, slope);

        const float c = target > grFast ? attackCoeff : releaseCoeff;
        grFast = c * grFast + (1.0f - c) * target;
        const float c2 = grFast > grSlow ? slowUpCoeff : slowDownCoeff;
        grSlow = c2 * grSlow + (1.0f - c2) * grFast;
        grTotal = std::max (0.5f * grSlow, grFast);
        gain = dbToGain (-grTotal);
        largest = std::max (largest, grTotal);

        // The sag: the louder the low band, the more of it is taken away.
        float low[2] = {0.0f, 0.0f};
        for (int ch = 0; ch < NumChannels; ++ch)
        {
            y[ch] *= gain;
            low[ch] = channels[(size_t)ch].sagLowPass.process (y[ch]);
        }
        const float v = std::max (std::abs (low[0]), std::abs (low[1]));
        const float v2 = 1.65f * v * v;
        const float u = v2 / (v2 + 1.0f);

        for (int ch = 0; ch < NumChannels; ++ch)
        {
            auto& chan = channels[(size_t)ch];
            const float s = chan.dcBlocker.process (evenHarmonic (y[ch] - u * low[ch], harmonic));
            io[ch][i] = chan.highShelf.process (chan.lowShelf.process (s));
        }
    }
    return largest;
}

} // namespace kestrune
