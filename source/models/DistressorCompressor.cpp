/*
 * Derives the time coefficients and filters of a linked compressor from the sample rate and runs
 * its audio through chunked steps defined elsewhere. Preparation stores the rate first because all
 * the later designs read it, then clears the running state. Envelope, gain and filter memory stay
 * in the model between blocks; the steps copy them in when constructed and write them back when
 * they finish.
 */
#include "models/DistressorCompressor.h"

#include "models/DistressorSteps.h"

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

void DistressorCompressor::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    // Puts both multipliers back to 1, so other values must be set again after each prepare.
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

void DistressorCompressor::clearState() noexcept
{
    env = 0.0f;
    // Unity gain, so the smoother starts from no reduction.
    gain = 1.0f;
    for (auto& c : channels)
    {
        c.detectorHighPass.clear();
        c.dcBlocker.reset();
        c.peaking.clear();
    }
}

template <typename Math, int NumChannels>
float DistressorCompressor::run (float* __restrict left, float* __restrict right, int numSamples) noexcept
{
    Steps<Math, NumChannels> steps (*this, left, right);
    return runChunks (steps, numSamples);
}

template class LinkedModel<DistressorCompressor>;

} // namespace kestrune
