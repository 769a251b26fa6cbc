#include "models/Fairchild670Compressor.h"

#include "models/DistressorSteps.h"
#include "models/LA4Steps.h"
#include "models/VSC3Steps.h"

#include "models/FilterDesign.h"
#include "models/MathPolicy.h"
#include "models/Saturation.h"
#include "models/TimeConstants.h"
#include "models/simd/BiquadCascade.h"
#include "models/simd/LinkedBlock.h"
#include "models/simd/PackedBiquadCascade.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

namespace kestrune
{

const float Fairchild670Compressor::kTCAttack[6] = {0.2f, 0.2f, 0.4f, 0.4f, 0.4f, 0.4f};
const float Fairchild670Compressor::kTCRelease[6] = {300.0f, 800.0f, 2000.0f, 5000.0f, 10000.0f, 25000.0f};

void Fairchild670Compressor::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    tcUpCoeff = followerStep (2.0, sampleRate);
    tcDownCoeff = followerStep (4.0, sampleRate);
    peak.prepare (sampleRate);
    for (auto& c : channels)
    {
        c.highPass = designHighPass (sampleRate, 18.0, 0.55);
        c.peaking = designPeaking (sampleRate, 170.0, 1.5, 0.7);
        c.highShelf = designHighShelf (sampleRate, 11000.0, -2.5, 0.7071);
        c.dcBlocker.prepare (sampleRate);
    }
    harmonic = 0.01f;
    reset();
}

void Fairchild670Compressor::setTimeMultipliers (float newAttackMult, float newReleaseMult)
{
    attackMult = newAttackMult;
    releaseMult = newReleaseMult;
}

void Fairchild670Compressor::clearState() noexcept
{
    peak.reset();
    gain = 1.0f;
    grDb = 0.0f;
    tcPosition = 0.0f;
    controlCount = 0;
    for (auto& c : channels)
    {
        c.dcBlocker.reset();
        c.highPass.clear();
        c.peaking.clear();
        c.highShelf.clear();
    }
}

namespace
{
// ln of each release time, taken once instead of twice per update.
const std::array<double, 6> logRelease = []
{
    std::array<double, 6> logs{};
    for (size_t j = 0; j < logs.size(); ++j)
        logs[j] = std::log (static_cast<double> (Fairchild670Compressor::kTCRelease[j]));
    return logs;
}();
} // namespace

// Attack interpolated linearly, release on a logarithmic scale, between the
// two table positions around 5 * tcPosition.
void Fairchild670Compressor::updateTimeConstants() noexcept
{
    const double p = 5.0 * static_cast<double> (tcPosition);
    const int j = std::min (static_cast<int> (p), 4);
    const double f = p - j;

    const double a0 = static_cast<double> (kTCAttack[j]), a1 = static_cast<double> (kTCAttack[j + 1]);
    const double attackMs = (a0 + (a1 - a0) * f) * 8.48 * static_cast<double> (attackMult);
    attackCoeff = std::max (0.94f, guardedTimeCoeff (sampleRate, attackMs));

    const double r0 = logRelease[j], r1 = logRelease[j + 1];
    releaseCoeff = timeCoeff (sampleRate, std::exp (r0 + f * (r1 - r0)) * static_cast<double> (releaseMult));
}

template <typename Math, int NumChannels, typename Companion>
float Fairchild670Compressor::run (float* __restrict left, float* __restrict right, int numSamples,
                                   Companion&& companion) noexcept
{
    float largest = 0.0f;
    float* const io1 = secondLane<NumChannels> (left, right);
    // The blocker and the filters step through the block a chunk behind the
    // rest, so that their recursion overlaps the next chunk's work.
    auto& [leftChannel, rightChannel] = channels;
    // The held peak in a local, which stays in a register: stores into the
    // chunks could reach the model's own copy, so it would go to memory on
    // every sample.
    PeakHold aheadPeak = peak;
    float held[kChunk];
    // The AVX-512 build holds the four sections in one register, few enough
    // for the recurrence loop of the next chunk to step them beside its
    // chain (and the guests'); the others keep two registers of the SSE
    // width and step them in a loop of their own after each chunk.
    constexpr bool kFiltersInLoop = kManyRegisters<Math>;
    std::conditional_t<kFiltersInLoop, PackedBiquadCascade<4>, BiquadCascade<4>> filters;
    // The filter steps due in the next chunk's recurrence loop.
    int filtersDue = 0;
    filters.load (0, leftChannel.dcBlocker, rightChannel.dcBlocker);
    filters.load (1, leftChannel.highPass, rightChannel.highPass);
    filters.load (2, leftChannel.peaking, rightChannel.peaking);
    filters.load (3, leftChannel.highShelf, rightChannel.highShelf);
    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int n = std::min (kChunk, numSamples - start);
        float gains[kChunk], clips[kChunk], harmonics[kChunk];

        // The recurrences run sample by sample; the level and gain
        // conversions between them run over the whole chunk and vectorise.
        // The held peak reads only the input, which nothing has touched yet
        // past this chunk: each chunk's peaks are held inside the recurrence
        // loop of the chunk before, and only the first chunk's here.
        if (start == 0)
            for (int i = 0; i < n; ++i)
                held[i] = aheadPeak.process (linkedMagnitude<NumChannels> (left, io1, i));
        const int aheadStart = start + n, aheadN = std::min (kChunk, numSamples - aheadStart);
        float stage[kChunk];
        for (int i = 0; i < n; ++i)
            stage[i] = Math::levelDb (held[i]) + 26.21f;
        companion.before (start, n);
        // The loop runs from one control-rate update to the next, with the
        // state in registers between them.
        [[maybe_unused]] auto filterSteps = [&]
        {
            if constexpr (kFiltersInLoop)
                return filters.dueSteps (left, io1);
            else
                return 0;
        }();
        for (int begin = 0; begin < n;)
        {
            const std::uint32_t phase = (controlCount + static_cast<std::uint32_t> (start + begin)) & 63u;
            if (phase == 0)
                updateTimeConstants();
            const int end = std::min (n, begin + static_cast<int> (64u - phase));
            const Follower reduction (attackCoeff, releaseCoeff);
            float gr = grDb, position = tcPosition;
            auto body = [&](int i) __attribute__ ((always_inline))
            {
                if (i < aheadN)
                    held[i] = aheadPeak.process (linkedMagnitude<NumChannels> (left + aheadStart, io1 + aheadStart, i));
                // Zero slope at the threshold, tending to 14 dB per dB far above it:
                // 14*(p - 10*(1 - e)) = (14*p - 140) + 140*e with p = max(over, 0) and
                // e = e^(-p/10), which is exactly 0 at and below the threshold. No
                // branch on the side of the threshold: it changes too often.
                const float p = std::max (stage[i] - gr, 0.0f);
                const float base = 14.0f * p - 140.0f;
                const float e = Math::expOfMinusTenth (p);
                const float target = base + 140.0f * e;
                gr = reduction.stepTowardsSum (target > gr, gr, base, 140.0f, e);
                largest = std::max (largest, gr);

                const bool working = target > 1.0f;
                position += ((working ? 1.0f : 0.0f) - position) * (working ? tcUpCoeff : tcDownCoeff);
                stage[i] = gr;
                if constexpr (kFiltersInLoop)
                    if (i < filtersDue)
                        filterSteps.template step<NumChannels> (i);
            };
            companion.runSteps (begin, end, body);
            begin = end;
            grDb = gr;
            tcPosition = position;
        }
        if constexpr (kFiltersInLoop)
        {
            // A chunk shorter than the one before is the block's last.
            for (int i = n; i < filtersDue; ++i)
                filterSteps.template step<NumChannels> (i);
            filters.took (filterSteps);
        }
        for (int i = 0; i < n; ++i)
        {
            const float g = Math::dbToGain (-stage[i]);
            const float l = left[start + i] * g, r = NumChannels == 2 ? right[start + i] * g : 0.0f;
            gains[i] = g;
            clips[i] = linkedClipFactor<Math::softClipFactor> (0.18f * stage[i] + 1.05f, l, r);
            harmonics[i] = 0.012f * stage[i] + 0.01f;
        }
        gain = gains[n - 1];
        harmonic = harmonics[n - 1];

        // The shaper has no memory and runs over the chunk.
        shapeChannels<NumChannels> (left + start, io1 + start, n,
                                    [&] (float x, int i)
                                    { return evenHarmonic (x * gains[i] * clips[i], harmonics[i]); });
        if constexpr (kFiltersInLoop)
        {
            if (start + n < numSamples)
                filtersDue = filters.template due<NumChannels> (left, io1, numSamples, start + n);
            else
                filters.template advance<NumChannels> (left, io1, numSamples, numSamples);
        }
        else
            filters.template advance<NumChannels> (left, io1, numSamples, start + n);
        companion.after (start, n);
    }

    peak = aheadPeak;
    filters.template store<NumChannels> (0, leftChannel.dcBlocker, rightChannel.dcBlocker);
    filters.template store<NumChannels> (1, leftChannel.highPass, rightChannel.highPass);
    filters.template store<NumChannels> (2, leftChannel.peaking, rightChannel.peaking);
    filters.template store<NumChannels> (3, leftChannel.highShelf, rightChannel.highShelf);
    controlCount += static_cast<std::uint32_t> (numSamples);
    return largest;
}

template class LinkedModel<Fairchild670Compressor>;
// The VCA model's gain follower is short and the 670's recurrence long:
// inside the 670's loop the follower runs in the idle units beside it.
template void LinkedModel<Fairchild670Compressor>::processTogether (VSC3Compressor&, juce::AudioBuffer<float>&,
                                                                    juce::AudioBuffer<float>&);
// LA4's envelopes and filters are short chains too, and fit beside both.
template void LinkedModel<Fairchild670Compressor>::processTogether (VSC3Compressor&, LA4Compressor&,
                                                                    juce::AudioBuffer<float>&,
                                                                    juce::AudioBuffer<float>&,
                                                                    juce::AudioBuffer<float>&);
template void LinkedModel<Fairchild670Compressor>::processTogether (VSC3Compressor&, LA4Compressor&,
                                                                    DistressorCompressor&, juce::AudioBuffer<float>&,
                                                                    juce::AudioBuffer<float>&,
                                                                    juce::AudioBuffer<float>&,
                                                                    juce::AudioBuffer<float>&);

} // namespace kestrune
