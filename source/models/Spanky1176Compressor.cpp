#include "models/Spanky1176Compressor.h"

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

void Spanky1176Compressor::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    setTimeMultipliers (1.0f, 1.0f);
    peak.prepare (sampleRate);
    harmonic = 0.06f;
    for (auto& c : channels)
    {
        c.dcBlocker.prepare (sampleRate);
        c.peaking = designPeaking (sampleRate, 3000.0, 1.5, 0.6);
    }
    reset();
}

void Spanky1176Compressor::setTimeMultipliers (float attackMult, float releaseMult)
{
    const double a = static_cast<double> (attackMult), r = static_cast<double> (releaseMult);
    attackCoeff = std::max (0.925f, guardedTimeCoeff (sampleRate, 2.91 * a));
    releaseCoeff = timeCoeff (sampleRate, 60.0 * r);
}

void Spanky1176Compressor::reset()
{
    peak.reset();
    grDb = 0.0f;
    gain = 1.0f;
    for (auto& c : channels)
    {
        c.dcBlocker.reset();
        c.peaking.clear();
    }
    meterGrDb.store (0.0f, std::memory_order_relaxed);
}

void Spanky1176Compressor::process (juce::AudioBuffer<float>& buffer)
{
    processLinkedBlock (buffer, meterGrDb,
                        [this] (auto count, ChannelPointers io, int n)
                        { return run<decltype (count)::value> (io, n); });
}

template <int NumChannels>
float Spanky1176Compressor::run (float* const* io, int numSamples) noexcept
{
    float largest = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        float y[2] = {io[0][i], NumChannels == 2 ? io[1][i] : 0.0f};

        const float pk = peak.process (std::max (std::abs (y[0]), std::abs (y[1])));
        const float over = levelDb (pk) - grDb + 25.07f;
        const float target = softKnee (over, 0.5f, 11.0f);

        const float c = target > grDb ? attackCoeff : releaseCoeff;
        grDb = c * grDb + (1.0f - c) * target;
        gain = dbToGain (-grDb);
        largest = std::max (largest, grDb);

        y[0] *= gain;
        y[1] *= gain;
        softClipLinked (0.2f * grDb + 1.5f, y[0], y[1]);

        harmonic = 0.01f * grDb + 0.06f;
        for (int ch = 0; ch < NumChannels; ++ch)
        {
            auto& chan = channels[(size_t)ch];
            io[ch][i] = chan.peaking.process (chan.dcBlocker.process (evenHarmonic (y[ch], harmonic)));
        }
    }
    return largest;
}

} // namespace kestrune
