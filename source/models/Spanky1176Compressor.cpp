/*
 * Sets up a feedback compressor and runs its loop over a block in chunks. The chunk work lives in
 * Steps, which copies the detector, reduction and filters from the model when built and writes
 * them back in finish. The model's own copies are out of date in between.
 */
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
    // Reads the sampleRate set above and puts both multipliers back to 1, so other values have to
    // be set again after prepare.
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
    // However small attackMult is, the coefficient stays at 0.925 or more.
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
    // runChunks would run the step loop's copies, which measure slower here
    // than the members.
    Steps<Math, NumChannels> steps (*this, left, right, numSamples);
    StepThrough<Steps<Math, NumChannels>> loop{steps};
    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int n = std::min (kChunk, numSamples - start);
        steps.before (start, n);
        for (int i = 0; i < n; ++i)
            loop (i);
        // Queues this chunk for the filters, which step inside the next chunk's loop: 150 samples
        // run as 64, 64 and 22, and the last 22 are filtered below.
        steps.after (start, n);
    }
    // The last chunk's filters inline, which the steps' finish would step
    // out of line, as it does for a host's loop.
    for (int i = 0; i < steps.filtersDue.n; ++i)
        steps.filterStep (i);
    // Keeps finish from filtering the last chunk a second time.
    steps.filtersDue.n = 0;
    return steps.finish();
}

template class LinkedModel<Spanky1176Compressor>;

} // namespace kestrune
