#include "core/HalfBandOversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// [0, numOutputs), each sum taken from j = 0 upwards, starting at 0.
void sumPairs (const float* h, int depth, const float* pairs, int numPairs, float* out, int numOutputs) noexcept
{
    int t = 0;
#if defined(__SSE2__)
    // Sixteen outputs at a time: four independent chains of additions hide
    // the adder's latency behind the loads.
    for (; t + 16 <= numOutputs; t += 16)
    {
        __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
        for (int j = 0; j < numPairs; ++j)
        {
            const __m128 c = _mm_set1_ps (pairs[j]);
            const float* lo = h + t + j;
            const float* hi = h + t + depth - j;
            s0 = _mm_add_ps (s0, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (lo), _mm_loadu_ps (hi)), c));
            s1 = _mm_add_ps (s1, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (lo + 4), _mm_loadu_ps (hi + 4)), c));
            s2 = _mm_add_ps (s2, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (lo + 8), _mm_loadu_ps (hi + 8)), c));
            s3 = _mm_add_ps (s3, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (lo + 12), _mm_loadu_ps (hi + 12)), c));
        }
        _mm_storeu_ps (out + t, s0);
        _mm_storeu_ps (out + t + 4, s1);
        _mm_storeu_ps (out + t + 8, s2);
        _mm_storeu_ps (out + t + 12, s3);
    }
    for (; t + 4 <= numOutputs; t += 4)
    {
        __m128 s = _mm_setzero_ps();
        for (int j = 0; j < numPairs; ++j)
            s = _mm_add_ps (s, _mm_mul_ps (_mm_add_ps (_mm_loadu_ps (h + t + j), _mm_loadu_ps (h + t + depth - j)),
                                           _mm_set1_ps (pairs[j])));
        _mm_storeu_ps (out + t, s);
    }
#endif
    for (; t < numOutputs; ++t)
    {
        float s = 0.0f;
        for (int j = 0; j < numPairs; ++j)
            s += (h[t + j] + h[t + depth - j]) * pairs[j];
        out[t] = s;
    }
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
