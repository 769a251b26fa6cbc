#include "models/LA4Compressor.h"

#include "models/FilterDesign.h"
#include "models/MathPolicy.h"
#include "models/Saturation.h"
#include "models/SoftKnee.h"
#include "models/TimeConstants.h"
#include "models/simd/LinkedBlock.h"
#include "models/simd/StereoFrame.h"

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

void LA4Compressor::clearState() noexcept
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
}

template <typename Math, int NumChannels>
float LA4Compressor::run (float* __restrict left, float* __restrict right, int numSamples) noexcept
{
    float largest = 0.0f;
    const Follower fast (attackFastCoeff, releaseFastCoeff), slow (attackSlowCoeff, releaseSlowCoeff);
    const Follower memory (memoryUpCoeff, memoryDownCoeff);
    float* const io1 = secondLane<NumChannels> (left, right);
    auto lanes = loadLanes (channels);
    auto& dcBlocker = lanes.dcBlocker;
    auto& peaking = lanes.peaking;
    auto& highShelf = lanes.highShelf;
    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int n = std::min (kChunk, numSamples - start);
        float gains[kChunk], harmonics[kChunk];

        // The recurrences run sample by sample; the level and gain
        // conversions between them run over the whole chunk and vectorise.
        float stage[kChunk];
        for (int i = 0; i < n; ++i)
        {
            const float l = left[start + i];
            const float x = NumChannels == 2 ? std::max (std::abs (l), std::abs (right[start + i])) : std::abs (l);
            envFast = fast.step (x > envFast, envFast, x);
            envSlow = slow.step (x > envSlow, envSlow, x);
            stage[i] = 0.6f * envFast + 0.4f * envSlow;
        }
        for (int i = 0; i < n; ++i)
            stage[i] = Math::levelDb (stage[i]) + 24.85f;
        for (int i = 0; i < n; ++i)
            stage[i] = -softKnee (stage[i], 10.0f, 0.71428573f);
        for (int i = 0; i < n; ++i)
            stage[i] = Math::dbToGain (stage[i]);
        for (int i = 0; i < n; ++i)
            stage[i] = gainSmooth = gainSmoothCoeff * gainSmooth + (1.0f - gainSmoothCoeff) * stage[i];
        for (int i = 0; i < n; ++i)
            stage[i] = Math::reductionDb (stage[i]);
        for (int i = 0; i < n; ++i)
        {
            const float gi = stage[i];
            grMemory = memory.step (gi > grMemory, grMemory, gi);
            stage[i] = std::max (0.4f * grMemory, gi);
            largest = std::max (largest, stage[i]);
        }
        for (int i = 0; i < n; ++i)
        {
            gains[i] = Math::dbToGain (-stage[i]);
            harmonics[i] = 0.006f * stage[i] + 0.09f;
        }
        harmonic = harmonics[n - 1];

        // The shaper has no memory and runs over the chunk; the blocker and
        // the filters step both channels together.
        shapeChannels<NumChannels> (left + start, io1 + start, n,
                                    [&] (float x, int i) { return evenHarmonic (x * gains[i], harmonics[i]); });
        stepFrames<NumChannels> (left + start, io1 + start, left + start, io1 + start, n,
                                 [&] (StereoFrame v)
                                 { return highShelf.process (peaking.process (dcBlocker.process (v))); });
    }
    storeLanes<NumChannels> (lanes, channels);
    return largest;
}

template class LinkedModel<LA4Compressor>;

} // namespace kestrune
