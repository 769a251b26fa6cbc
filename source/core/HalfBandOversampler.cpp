#include "core/HalfBandOversampler.h"

#include "models/simd/InstructionSet.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cstring>

namespace kestrune
{

namespace
{
// JUCE's settings for one 2x stage at maximum quality: normalised transition
// widths and stop-band levels of the up- and down-sampling filters.
constexpr float kUpTransition = 0.05f, kUpStopbandDb = -90.0f;
constexpr float kDownTransition = 0.06f, kDownStopbandDb = -75.0f;

std::vector<float> designHalfBand (float transitionWidth, float stopbandDb)
{
    const auto coefficients =
        juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transitionWidth, stopbandDb);
    const float* taps = coefficients->getRawCoefficients();
    return std::vector<float> (taps, taps + coefficients->getFilterOrder() + 1);
}

// out[t] = sum over j of (h[t + j] + h[t + depth − j])·pairs[j], for t in
// [0, numOutputs), each sum taken from j = 0 upwards, starting at 0. Eight
// outputs to a lane vector (one AVX register in the AVX2 build, two SSE
// registers in the baseline build), four vectors at a time: independent
// chains of additions hide the adder's latency behind the loads.
using Lanes = float __attribute__ ((vector_size (32)));

// Four vectors of V at a time, then one; returns how many outputs it summed.
template <typename V>
KESTRUNE_LOOP_INLINE int sumPairsWhole (const float* h, int depth, const float* pairs, int numPairs, float* out,
                                        int numOutputs) noexcept
{
    constexpr int kWidth = (int)(sizeof (V) / sizeof (float));
    const auto load = [] (const float* p, V& v) { std::memcpy (&v, p, sizeof v); };
    int t = 0;
    for (; t + 4 * kWidth <= numOutputs; t += 4 * kWidth)
    {
        V s0{}, s1{}, s2{}, s3{};
        for (int j = 0; j < numPairs; ++j)
        {
            const float c = pairs[j];
            const float* lo = h + t + j;
            const float* hi = h + t + depth - j;
            V a, b;
            load (lo, a);
            load (hi, b);
            s0 = s0 + (a + b) * c;
            load (lo + kWidth, a);
            load (hi + kWidth, b);
            s1 = s1 + (a + b) * c;
            load (lo + 2 * kWidth, a);
            load (hi + 2 * kWidth, b);
            s2 = s2 + (a + b) * c;
            load (lo + 3 * kWidth, a);
            load (hi + 3 * kWidth, b);
            s3 = s3 + (a + b) * c;
        }
        std::memcpy (out + t, &s0, sizeof s0);
        std::memcpy (out + t + kWidth, &s1, sizeof s1);
        std::memcpy (out + t + 2 * kWidth, &s2, sizeof s2);
        std::memcpy (out + t + 3 * kWidth, &s3, sizeof s3);
    }
    for (; t + kWidth <= numOutputs; t += kWidth)
    {
        V s{};
        for (int j = 0; j < numPairs; ++j)
        {
            V a, b;
            load (h + t + j, a);
            load (h + t + depth - j, b);
            s = s + (a + b) * pairs[j];
        }
        std::memcpy (out + t, &s, sizeof s);
    }
    return t;
}

KESTRUNE_LOOP_INLINE void sumPairsLanes (const float* h, int depth, const float* pairs, int numPairs, float* out,
                                         int numOutputs) noexcept
{
    int t = sumPairsWhole<Lanes> (h, depth, pairs, numPairs, out, numOutputs);
    for (; t < numOutputs; ++t)
    {
        float s = 0.0f;
        for (int j = 0; j < numPairs; ++j)
            s += (h[t + j] + h[t + depth - j]) * pairs[j];
        out[t] = s;
    }
}

void sumPairsBaseline (const float* h, int depth, const float* pairs, int numPairs, float* out, int numOutputs) noexcept
{
    sumPairsLanes (h, depth, pairs, numPairs, out, numOutputs);
}

KESTRUNE_AVX2_TARGET void sumPairsAvx2 (const float* h, int depth, const float* pairs, int numPairs, float* out,
                                        int numOutputs) noexcept
{
    sumPairsLanes (h, depth, pairs, numPairs, out, numOutputs);
}

// Sixteen outputs to a vector, one AVX-512 register, then the rest as in the
// narrower builds: each output's sum is the same wherever the split falls.
using Wide = float __attribute__ ((vector_size (64)));

KESTRUNE_AVX512_TARGET void sumPairsAvx512 (const float* h, int depth, const float* pairs, int numPairs, float* out,
                                            int numOutputs) noexcept
{
    const int t = sumPairsWhole<Wide> (h, depth, pairs, numPairs, out, numOutputs);
    sumPairsLanes (h + t, depth, pairs, numPairs, out + t, numOutputs - t);
}

void sumPairs (const float* h, int depth, const float* pairs, int numPairs, float* out, int numOutputs) noexcept
{
#if KESTRUNE_WIDE_LOOPS
    switch (InstructionSet::chosen())
    {
    case InstructionSet::Loops::avx512:
        sumPairsAvx512 (h, depth, pairs, numPairs, out, numOutputs);
        return;
    case InstructionSet::Loops::avx2:
        sumPairsAvx2 (h, depth, pairs, numPairs, out, numOutputs);
        return;
    case InstructionSet::Loops::baseline:
        break;
    }
#endif
    sumPairsBaseline (h, depth, pairs, numPairs, out, numOutputs);
}

// Keeps the last depth samples of a history whose block of numSamples followed them.
void keepTail (std::vector<float>& history, int depth, int numSamples) noexcept
{
    std::memmove (history.data(), history.data() + numSamples, (size_t)depth * sizeof (float));
}
} // namespace

HalfBandOversampler::HalfBandOversampler() :
    upFir (designHalfBand (kUpTransition, kUpStopbandDb)), downFir (designHalfBand (kDownTransition, kDownStopbandDb))
{
    // A half-band filter of N taps with N = 4m + 3 has its centre tap at an
    // odd index, so every second tap from the start up to the centre is
    // non-zero and all the others, but the centre, are zero.
    jassert (upFir.size() % 4 == 3 && downFir.size() % 4 == 3);

    const auto pairsOf = [] (const std::vector<float>& fir)
    {
        std::vector<float> pairs;
        for (size_t k = 0; k < fir.size() / 2; k += 2)
            pairs.push_back (fir[k]);
        return pairs;
    };
    upPairs = pairsOf (upFir);
    downPairs = pairsOf (downFir);
    upCentre = upFir[upFir.size() / 2];
    downCentre = downFir[downFir.size() / 2];
    upDepth = (int)(upFir.size() - 1) / 2;
    downDepth = (int)(downFir.size() - 1) / 2;
    oddDelay = (int)downFir.size() / 4 + 1;
}

void HalfBandOversampler::prepare (int newMaxBlock)
{
    maxBlock = std::max (1, newMaxBlock);
    for (size_t ch = 0; ch < channels.size(); ++ch)
    {
        auto& c = channels[ch];
        c.upHistory.assign ((size_t)(upDepth + maxBlock), 0.0f);
        c.evenHistory.assign ((size_t)(downDepth + maxBlock), 0.0f);
        c.oddHistory.assign ((size_t)(oddDelay + maxBlock), 0.0f);
        c.block.assign ((size_t)(2 * maxBlock), 0.0f);
        blockPointers[ch] = c.block.data();
    }
    phase.assign ((size_t)maxBlock, 0.0f);
}

void HalfBandOversampler::reset() noexcept
{
    for (auto& c : channels)
    {
        std::fill (c.upHistory.begin(), c.upHistory.end(), 0.0f);
        std::fill (c.evenHistory.begin(), c.evenHistory.end(), 0.0f);
        std::fill (c.oddHistory.begin(), c.oddHistory.end(), 0.0f);
        std::fill (c.block.begin(), c.block.end(), 0.0f);
    }
}

float HalfBandOversampler::getLatencyInSamples() const noexcept
{
    return (float)((upFir.size() - 1) + (downFir.size() - 1)) * 0.5f / 2.0f;
}

float* const* HalfBandOversampler::processUp (const float* const* input, int numChannels, int numSamples) noexcept
{
    jassert (numChannels <= kMaxChannels && numSamples <= maxBlock);
    // The even phase is summed into the scratch buffer, the odd phase is
    // read straight from the history; then both are interleaved.
    const int oddTap = (int)(upFir.size() / 2 + 1) / 2;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& c = channels[(size_t)ch];
        float* h = c.upHistory.data();
        for (int i = 0; i < numSamples; ++i)
            h[upDepth + i] = 2.0f * input[ch][i];

        float* even = phase.data();
        sumPairs (h, upDepth, upPairs.data(), (int)upPairs.size(), even, numSamples);

        float* out = c.block.data();
        for (int i = 0; i < numSamples; ++i)
        {
            out[2 * i] = even[i];
            out[2 * i + 1] = h[i + oddTap] * upCentre;
        }
        keepTail (c.upHistory, upDepth, numSamples);
    }
    return blockPointers.data();
}

void HalfBandOversampler::processDown (float* const* output, int numChannels, int numSamples) noexcept
{
    jassert (numChannels <= kMaxChannels && numSamples <= maxBlock);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& c = channels[(size_t)ch];
        const float* up = c.block.data();
        float* e = c.evenHistory.data();
        float* o = c.oddHistory.data();
        for (int i = 0; i < numSamples; ++i)
        {
            e[downDepth + i] = up[2 * i];
            o[oddDelay + i] = up[2 * i + 1];
        }

        float* out = output[ch];
        sumPairs (e, downDepth, downPairs.data(), (int)downPairs.size(), out, numSamples);
        for (int i = 0; i < numSamples; ++i)
            out[i] += o[i] * downCentre;

        keepTail (c.evenHistory, downDepth, numSamples);
        keepTail (c.oddHistory, oddDelay, numSamples);
    }
}

} // namespace kestrune
