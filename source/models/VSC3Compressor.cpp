/*
 * Derives the compressor's coefficients, resets its state and runs its sample loop, which
 * LinkedModel's process reaches through run and which does its work in Steps.
 */
#include "models/VSC3Compressor.h"

#include "models/VSC3Steps.h"

#include "models/FilterDesign.h"
#include "models/MathPolicy.h"
#include "models/Saturation.h"
#include "models/TimeConstants.h"
#include "models/simd/LinkedBlock.h"
#include "models/simd/StereoFrame.h"

#include <algorithm>
#include <cmath>

namespace kestrune
{

void VSC3Compressor::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    // Same times as multipliers of 1 (0.1 ms, 100 ms, 10 ms), so preparing again discards earlier
    // setTimeMultipliers values.
    attackCoeff = followerCoeff (0.0001, sampleRate);
    releaseCoeff = followerCoeff (0.1, sampleRate);
    meanSquareCoeff = followerStep (0.01, sampleRate);
    for (auto& c : channels)
        c.peaking = designPeaking (sampleRate, 4200.0, 0.7, 2.0);
    reset();
}

void VSC3Compressor::setTimeMultipliers (float attackMult, float releaseMult)
{
    const double a = static_cast<double> (attackMult), r = static_cast<double> (releaseMult);
    // An attackMult of 0.05 gives 0.005 ms, under the 0.01 ms guard: coefficient 0, so the gain
    // drops at once.
    attackCoeff = guardedTimeCoeff (sampleRate, 0.1 * a);
    releaseCoeff = timeCoeff (sampleRate, 100.0 * r);
    // An instant mean-square time gives 1: the detector follows p at once.
    meanSquareCoeff = 1.0f - guardedTimeCoeff (sampleRate, 10.0 * a);
}

void VSC3Compressor::clearState() noexcept
{
    meanSquare = 0.0f;
    gain = 1.0f;
    for (auto& c : channels)
        c.peaking.clear();
}

template <typename Math, int NumChannels>
float VSC3Compressor::run (float* __restrict left, float* __restrict right, int numSamples) noexcept
{
    // Steps holds copies of the gain, mean square and filter memories; runChunks ends with
    // finish(), which writes them back.
    Steps<Math, NumChannels> steps (*this, left, right, numSamples);
    return runChunks (steps, numSamples);
}

template class LinkedModel<VSC3Compressor>;

} // namespace kestrune
