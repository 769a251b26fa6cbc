#include "models/Spanky1176Compressor.h"

#include "models/Spanky1176Steps.h"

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

void Spanky1176Compressor::clearState() noexcept
{
    peak.reset();
    grDb = 0.0f;
    gain = 1.0f;
    for (auto& c : channels)
    {
        c.dcBlocker.reset();
        c.peaking.clear();
    }
}

template <typename Math, int NumChannels>
float Spanky1176Compressor::run (float* __restrict left, float* __restrict right, int numSamples) noexcept
{
    Steps<Math, NumChannels> steps (*this, left, right, numSamples);
    return runChunks (steps, numSamples);
}

template class LinkedModel<Spanky1176Compressor>;

} // namespace kestrune
