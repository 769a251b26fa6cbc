#include "models/VSC3Compressor.h"

#include "models/Decibels.h"
#include "models/FilterDesign.h"
#include "models/LinkedBlock.h"
#include "models/Saturation.h"
#include "models/TimeConstants.h"

#include <algorithm>
#include <cmath>

namespace kestrune
{

void VSC3Compressor::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    attackCoeff = static_cast<float> (std::exp (-1.0 / (0.0001 * sampleRate)));
    releaseCoeff = static_cast<float> (std::exp (-1.0 / (0.1 * sampleRate)));
    meanSquareCoeff = static_cast<float> (1.0 - std::exp (-1.0 / (0.01 * sampleRate)));
    for (auto& p : peaking)
        p = designPeaking (sampleRate, 4200.0, 0.7, 2.0);
    reset();
}

void VSC3Compressor::setTimeMultipliers (float attackMult, float releaseMult)
{
    const double a = static_cast<double> (attackMult), r = static_cast<double> (releaseMult);
    attackCoeff = guardedTimeCoeff (sampleRate, 0.1 * a);
    releaseCoeff = timeCoeff (sampleRate, 100.0 * r);
    // An instant mean-square time gives 1: the detector follows p at once.
    meanSquareCoeff = 1.0f - guardedTimeCoeff (sampleRate, 10.0 * a);
}

void VSC3Compressor::reset()
{
    meanSquare = 0.0f;
    gain = 1.0f;
    for (auto& p : peaking)
        p.clear();
    meterGrDb.store (0.0f, std::memory_order_relaxed);
}

void VSC3Compressor::process (juce::AudioBuffer<float>& buffer)
{
    processLinkedBlock (buffer, meterGrDb,
                        [this] (auto count, ChannelPointers io, int n)
                        { return run<decltype (count)::value> (io, n); });
}

template <int NumChannels>
float VSC3Compressor::run (float* const* io, int numSamples) noexcept
{
    float largest = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        float y[2] = {io[0][i], NumChannels == 2 ? io[1][i] : 0.0f};

        const float p = std::max (y[0] * y[0], y[1] * y[1]);
        meanSquare += meanSquareCoeff * (p - meanSquare);

        const float lvl = levelDb (std::sqrt (std::max (1e-30f, meanSquare))) + 28.3f;
        const float target = lvl < 0.0f ? 1.0f : dbToGain (-0.75f * lvl);

        const float c = gain > target ? attackCoeff : releaseCoeff;
        gain = c * gain + (1.0f - c) * target;
        const float gr = reductionDb (gain);
        largest = std::max (largest, gr);

        y[0] *= gain;
        y[1] *= gain;
        softClipLinked (0.12f * gr + 0.6f, y[0], y[1]);

        for (int ch = 0; ch < NumChannels; ++ch)
            io[ch][i] = peaking[(size_t)ch].process (y[ch]);
    }
    return largest;
}

} // namespace kestrune
