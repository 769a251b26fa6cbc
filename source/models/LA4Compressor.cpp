/*
 * Sets up the leveller's coefficients and state and runs its sample loop, whose arithmetic is in
 * Steps. Coefficients depend on the sample rate, so prepare comes before processing; the
 * envelopes, smoothed gain and memory carry over from block to block.
 */
#include "models/LA4Compressor.h"

#include "models/LA4Steps.h"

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
    // The shaper's amount at 0 dB of reduction; the loop then rewrites it as 0.09 + 0.006 per dB,
    // so 10 dB gives 0.15.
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
    // The release multiplier also scales the gain smoother and both memory times: at 2, this 5 ms
    // becomes 10 ms.
    gainSmoothCoeff = timeCoeff (sampleRate, 5.0 * r);
    memoryUpCoeff = timeCoeff (sampleRate, 800.0 * r);
    memoryDownCoeff = timeCoeff (sampleRate, 1200.0 * r);
}

void LA4Compressor::clearState() noexcept
{
    envFast = envSlow = 0.0f;
    // Unity gain matches the zero reduction in the memory.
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
    // Steps works on copies of the state, which its finish() writes back.
    Steps<Math, NumChannels> steps (*this, left, right, numSamples);
    return runChunks (steps, numSamples);
}

template class LinkedModel<LA4Compressor>;

} // namespace kestrune
