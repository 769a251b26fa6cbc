#include "core/HalfBandOversampler.h"

#include "models/simd/InstructionSet.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cstring>

#if KESTRUNE_WIDE_LOOPS
#include <immintrin.h>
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

#if KESTRUNE_WIDE_LOOPS
// GCC 12's AVX-512 unpack intrinsics pass an undefined vector as their
// unused merge source, which it then reports as maybe uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Transposes sixteen rows of sixteen floats in place: r[c][k] becomes the old r[k][c].
KESTRUNE_AVX512_TARGET KESTRUNE_LOOP_INLINE void transpose16 (__m512* r) noexcept
{
    // Within each 128-bit quarter, pairs of rows interleaved, then pairs of pairs: t[4g + e] holds, in
    // quarter q, element 4q + e of rows 4g to 4g + 3.
    __m512 t[16];
    for (int g = 0; g < 16; g += 4)
    {
        const __m512 lo01 = _mm512_unpacklo_ps (r[g], r[g + 1]), hi01 = _mm512_unpackhi_ps (r[g], r[g + 1]);
        const __m512 lo23 = _mm512_unpacklo_ps (r[g + 2], r[g + 3]), hi23 = _mm512_unpackhi_ps (r[g + 2], r[g + 3]);
        const __m512d a = _mm512_castps_pd (lo01), b = _mm512_castps_pd (lo23);
        const __m512d c = _mm512_castps_pd (hi01), d = _mm512_castps_pd (hi23);
        t[g] = _mm512_castpd_ps (_mm512_unpacklo_pd (a, b));
        t[g + 1] = _mm512_castpd_ps (_mm512_unpackhi_pd (a, b));
        t[g + 2] = _mm512_castpd_ps (_mm512_unpacklo_pd (c, d));
        t[g + 3] = _mm512_castpd_ps (_mm512_unpackhi_pd (c, d));
    }
    // Then the 4×4 transpose of the quarters: column 4q + e is quarter q of t[e], t[4 + e], t[8 + e], t[12 + e].
    for (int e = 0; e < 4; ++e)
    {
        const __m512 a = _mm512_shuffle_f32x4 (t[e], t[4 + e], 0x44), b = _mm512_shuffle_f32x4 (t[e], t[4 + e], 0xee);
        const __m512 c = _mm512_shuffle_f32x4 (t[8 + e], t[12 + e], 0x44);
        const __m512 d = _mm512_shuffle_f32x4 (t[8 + e], t[12 + e], 0xee);
        r[e] = _mm512_shuffle_f32x4 (a, c, 0x88);
        r[4 + e] = _mm512_shuffle_f32x4 (a, c, 0xdd);
        r[8 + e] = _mm512_shuffle_f32x4 (b, d, 0x88);
        r[12 + e] = _mm512_shuffle_f32x4 (b, d, 0xdd);
    }
}

// The sums of sumPairsWhole over tiles of 16·L outputs (L = 32 or 16), lane
// k of a vector holding output k·L + i of the tile. The windows of the
// history then lie whole vectors apart: with x[m][k] = g[k·L + m] (g the
// tile's history), output k·L + i sums x[i + j] and x[i + depth − j], so
// every load in the sums is aligned, where the consecutive layout's loads
// cross a cache line for all but one j in sixteen. Building x is a
// transpose of the tile's first 16·L history samples, then for m ≥ L one
// lane shift each (x[m] is x[m − L] moved down a lane, the last lane the
// next history sample); the sums go back through a transpose. Each output's
// sum is the same operations in the same order as in sumPairsWhole. Returns
// how many outputs it summed (a multiple of 256).
constexpr int kMaxTileVectors = 32, kMaxDepth = 64;

KESTRUNE_AVX512_TARGET int sumPairsTransposed (const float* h, int depth, const float* pairs, int numPairs, float* out,
                                               int numOutputs) noexcept
{
    jassert (depth <= kMaxDepth && numPairs <= depth);
    alignas (64) __m512 x[kMaxTileVectors + kMaxDepth];
    alignas (64) __m512 y[kMaxTileVectors];
    __m512 r[16];
    int t = 0;
    while (numOutputs - t >= 256)
    {
        const int tile = numOutputs - t >= 512 ? 32 : 16;
        const float* g = h + t;
        for (int m0 = 0; m0 < tile; m0 += 16)
        {
            for (int k = 0; k < 16; ++k)
                r[k] = _mm512_loadu_ps (g + k * tile + m0);
            transpose16 (r);
            for (int c = 0; c < 16; ++c)
                x[m0 + c] = r[c];
        }
        for (int m = tile; m < tile + depth; ++m)
            x[m] = _mm512_castsi512_ps (_mm512_alignr_epi32 (_mm512_castps_si512 (_mm512_set1_ps (g[15 * tile + m])),
                                                             _mm512_castps_si512 (x[m - tile]), 1));

        for (int i = 0; i < tile; i += 8)
        {
            __m512 s[8];
            for (int v = 0; v < 8; ++v)
                s[v] = _mm512_setzero_ps();
            for (int j = 0; j < numPairs; ++j)
            {
                const __m512 c = _mm512_set1_ps (pairs[j]);
                const __m512* lo = x + i + j;
                const __m512* hi = x + i + depth - j;
                for (int v = 0; v < 8; ++v)
                    s[v] = _mm512_add_ps (s[v], _mm512_mul_ps (_mm512_add_ps (lo[v], hi[v]), c));
            }
            for (int v = 0; v < 8; ++v)
                y[i + v] = s[v];
        }

        for (int i0 = 0; i0 < tile; i0 += 16)
        {
            for (int c = 0; c < 16; ++c)
                r[c] = y[i0 + c];
            transpose16 (r);
            for (int k = 0; k < 16; ++k)
                _mm512_storeu_ps (out + t + k * tile + i0, r[k]);
        }
        t += 16 * tile;
    }
    return t;
}
#pragma GCC diagnostic pop
#endif

KESTRUNE_AVX512_TARGET void sumPairsAvx512 (const float* h, int depth, const float* pairs, int numPairs, float* out,
                                            int numOutputs) noexcept
{
#if KESTRUNE_WIDE_LOOPS
    const int tiled = sumPairsTransposed (h, depth, pairs, numPairs, out, numOutputs);
    h += tiled;
    out += tiled;
    numOutputs -= tiled;
#endif
    const int t = sumPairsWhole<Wide> (h, depth, pairs, numPairs, out, numOutputs);
    sumPairsLanes (h + t, depth, pairs, numPairs, out + t, numOutputs - t);
}

// One channel of processUp: the block into the history (times two, the
// up-sampler's gain), the even phase summed into the scratch buffer, then
// both phases interleaved (the odd phase one delayed input times the centre
// tap), and the history's tail kept for the next block.
struct UpStep
{
    const float* pairs;
    int numPairs, depth, oddTap;
    float centre;
};

// One channel of processDown: the up-sampled block split into the even and
// odd histories, the even phase's sums into the output, the odd phase's
// one product added, and both histories' tails kept.
struct DownStep
{
    const float* pairs;
    int numPairs, depth, oddDelay;
    float centre;
};

// The sums of the build B (InstructionSet::Loops).
template <InstructionSet::Loops B>
KESTRUNE_LOOP_INLINE void sumPairsOf (const float* h, int depth, const float* pairs, int numPairs, float* out,
                                      int numOutputs) noexcept
{
#if KESTRUNE_WIDE_LOOPS
    if constexpr (B == InstructionSet::Loops::avx512)
        return sumPairsAvx512 (h, depth, pairs, numPairs, out, numOutputs);
    if constexpr (B == InstructionSet::Loops::avx2)
        return sumPairsAvx2 (h, depth, pairs, numPairs, out, numOutputs);
#endif
    sumPairsBaseline (h, depth, pairs, numPairs, out, numOutputs);
}

// The steps' copies and products are compiled in each build too, so that
// they run as wide as its sums; each is one operation per sample.
template <InstructionSet::Loops B>
KESTRUNE_LOOP_INLINE void upChannel (const UpStep& step, const float* input, float* h, float* even, float* out,
                                     int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        h[step.depth + i] = 2.0f * input[i];
    sumPairsOf<B> (h, step.depth, step.pairs, step.numPairs, even, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        out[2 * i] = even[i];
        out[2 * i + 1] = h[i + step.oddTap] * step.centre;
    }
    std::memmove (h, h + numSamples, (size_t)step.depth * sizeof (float));
}

template <InstructionSet::Loops B>
KESTRUNE_LOOP_INLINE void downChannel (const DownStep& step, const float* up, float* e, float* o, float* out,
                                       int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        e[step.depth + i] = up[2 * i];
        o[step.oddDelay + i] = up[2 * i + 1];
    }
    sumPairsOf<B> (e, step.depth, step.pairs, step.numPairs, out, numSamples);
    for (int i = 0; i < numSamples; ++i)
        out[i] += o[i] * step.centre;
    std::memmove (e, e + numSamples, (size_t)step.depth * sizeof (float));
    std::memmove (o, o + numSamples, (size_t)step.oddDelay * sizeof (float));
}

void upChannelBaseline (const UpStep& step, const float* input, float* h, float* even, float* out,
                        int numSamples) noexcept
{
    upChannel<InstructionSet::Loops::baseline> (step, input, h, even, out, numSamples);
}

void downChannelBaseline (const DownStep& step, const float* up, float* e, float* o, float* out,
                          int numSamples) noexcept
{
    downChannel<InstructionSet::Loops::baseline> (step, up, e, o, out, numSamples);
}

#if KESTRUNE_WIDE_LOOPS
KESTRUNE_AVX2_TARGET void upChannelAvx2 (const UpStep& step, const float* input, float* h, float* even, float* out,
                                         int numSamples) noexcept
{
    upChannel<InstructionSet::Loops::avx2> (step, input, h, even, out, numSamples);
}

KESTRUNE_AVX2_TARGET void downChannelAvx2 (const DownStep& step, const float* up, float* e, float* o, float* out,
                                           int numSamples) noexcept
{
    downChannel<InstructionSet::Loops::avx2> (step, up, e, o, out, numSamples);
}

KESTRUNE_AVX512_TARGET void upChannelAvx512 (const UpStep& step, const float* input, float* h, float* even, float* out,
                                             int numSamples) noexcept
{
    upChannel<InstructionSet::Loops::avx512> (step, input, h, even, out, numSamples);
}

KESTRUNE_AVX512_TARGET void downChannelAvx512 (const DownStep& step, const float* up, float* e, float* o, float* out,
                                               int numSamples) noexcept
{
    downChannel<InstructionSet::Loops::avx512> (step, up, e, o, out, numSamples);
}
#endif

void upChannelChosen (const UpStep& step, const float* input, float* h, float* even, float* out,
                      int numSamples) noexcept
{
#if KESTRUNE_WIDE_LOOPS
    switch (InstructionSet::chosen())
    {
    case InstructionSet::Loops::avx512:
        return upChannelAvx512 (step, input, h, even, out, numSamples);
    case InstructionSet::Loops::avx2:
        return upChannelAvx2 (step, input, h, even, out, numSamples);
    case InstructionSet::Loops::baseline:
        break;
    }
#endif
    upChannelBaseline (step, input, h, even, out, numSamples);
}

void downChannelChosen (const DownStep& step, const float* up, float* e, float* o, float* out, int numSamples) noexcept
{
#if KESTRUNE_WIDE_LOOPS
    switch (InstructionSet::chosen())
    {
    case InstructionSet::Loops::avx512:
        return downChannelAvx512 (step, up, e, o, out, numSamples);
    case InstructionSet::Loops::avx2:
        return downChannelAvx2 (step, up, e, o, out, numSamples);
    case InstructionSet::Loops::baseline:
        break;
    }
#endif
    downChannelBaseline (step, up, e, o, out, numSamples);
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
    const UpStep step{upPairs.data(), (int)upPairs.size(), upDepth, (int)(upFir.size() / 2 + 1) / 2, upCentre};
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& c = channels[(size_t)ch];
        upChannelChosen (step, input[ch], c.upHistory.data(), phase.data(), c.block.data(), numSamples);
    }
    return blockPointers.data();
}

void HalfBandOversampler::processDown (float* const* output, int numChannels, int numSamples) noexcept
{
    jassert (numChannels <= kMaxChannels && numSamples <= maxBlock);
    const DownStep step{downPairs.data(), (int)downPairs.size(), downDepth, oddDelay, downCentre};
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& c = channels[(size_t)ch];
        downChannelChosen (step, c.block.data(), c.evenHistory.data(), c.oddHistory.data(), output[ch], numSamples);
    }
}

} // namespace kestrune
