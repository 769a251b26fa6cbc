#include "models/LA4Compressor.h"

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

void LA4Compressor::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    setTimeMultipliers (1.0f, 1.0f);
    harmonic = 0.09f;
    for (auto& c : channels)
    {
        c.dcBlocker.prepare (sampleRate);
        c.highShelf = designHighShelf (sampleRate, 14000.0, -1.5, 0.7071);
        c.peaking = designPeaking (sampleRate, 250.0, 0.5, 1.2);
    }
    reset();
}

void LA4Compressor::setTimeMultipliers (float attackMult, float releaseMult)
{
    const double a = static_cast<double> (attackMult), r = static_cast<double> (releaseMult);
    attackFastCoeff = guardedTimeCoeff (sampleRate, 1.0 * a);
    releaseFastCoeff = timeCoeff (sampleRate, 40.0 * r);
    attackSlowCoeff = guardedTimeCoeff (sampleRate, 20.0 * a);
    releaseSlowCoeff = timeCoeff (sampleRate, 500.0 * r);
    gainSmoothCoeff = timeCoeff (sampleRate, 5.0 * r);
    memoryUpCoeff = timeCoeff (sampleRate, 800.0 * r);
    memoryDownCoeff = timeCoeff (sampleRate, 1200.0 * r);
}

void LA4Compressor::reset()
{
    envFast = envSlow = 0.0f;
    gainSmooth = 1.0f;
    grMemory = 0.0f;
    for (auto& c : channels)
    {
        c.dcBlocker.reset();
        c.peaking.clear();
        c.highShelf.clear();
    }
    meterGrDb.store (0.0f, std::memory_order_relaxed);
}

void LA4Compressor::process (juce::AudioBuffer<float>& buffer)
{
    processLinkedBlock (buffer, meterGrDb,
                        [this] (auto count, ChannelPointers io, int n)
                        { return run<decltype (count)::value> (io, n); });
}

template <int NumChannels>
float LA4Compressor::run (float* const* io, int numSamples) noexcept
{
    float largest = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = NumChannels == 2 ? std::max (std::abs (io[0][i]), std::abs (io[1][i])) : std::abs (io[0][i]);

        const float cf = x > envFast ? attackFastCoeff : releaseFastCoeff;
        envFast = cf * envFast + (1.0f - cf) * x;
        const float cs = x > envSlow ? attackSlowCoeff : releaseSlowCoeff;
        envSlow = cs * envSlow + (1.0f - cs) * x;

        const float lvl = levelDb (0.6f * envFast + 0.4f * envSlow) + 24.85f;
        const float target = dbToGain (-softKnee (lvl, 10.0f, 0.71428573f));
        gainSmooth = gainSmoothCoeff * gainSmooth + (1.0f - gainSmoothCoeff) * target;
        const float gi = reductionDb (gainSmooth);

        const float cm = gi > grMemory ? memoryUpCoeff : memoryDownCoeff;
        grMemory = cm * grMemory + (1.0f - cm) * gi;

        const float grApplied = std::max (0.4f * grMemory, gi);
        const float gain = dbToGain (-grApplied);
        harmonic = 0.006f * grApplied + 0.09f;
        largest = std::max (largest, grApplied);

        for (int c = 0; c < NumChannels; ++c)
        {
            auto& ch = channels[(size_t)c];
            const float y = ch.dcBlocker.process (evenHarmonic (io[c][i] * gain, harmonic));
            io[c][i] = ch.highShelf.process (ch.peaking.process (y));
        }
    }
    return largest;
}

} // namespace kestrune
