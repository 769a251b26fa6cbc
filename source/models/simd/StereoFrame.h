#pragma once

#include "models/SampleLanes.h"
#include "models/simd/InstructionSet.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune
{

// The left and right sample of a stereo chain in the first two lanes of one
// SIMD register, so that both channels' recursions step together. Each lane
// runs the same float operations in the same order as the scalar code, so
// the results do not change; the remaining lanes carry values nobody reads.
using StereoFrame = juce::dsp::SIMDRegister<float>;

inline StereoFrame stereoFrame (float left, float right) noexcept
{
#if defined(__SSE2__)
    // In registers: two scalar stores read back as one vector would stall
    // the load on store forwarding.
    return StereoFrame::fromNative (_mm_unpacklo_ps (_mm_set_ss (left), _mm_set_ss (right)));
#else
    alignas (16) float values[StereoFrame::SIMDNumElements]{};
    values[0] = left;
    values[1] = right;
    return StereoFrame::fromRawArray (values);
#endif
}

template <>
struct SampleLanes<StereoFrame>
{
    static StereoFrame splat (float value) noexcept { return StereoFrame::expand (value); }
    static StereoFrame pack (float left, float right) noexcept { return stereoFrame (left, right); }
    static float lane (StereoFrame frame, size_t index) noexcept { return frame.get (index); }
};

// The frame of one sample of two channels. A mono chain passes its one
// channel twice; its second lane is then never stored.
inline StereoFrame loadFrame (const float* left, const float* right) noexcept
{
#if defined(__SSE2__)
    return StereoFrame::fromNative (_mm_unpacklo_ps (_mm_load_ss (left), _mm_load_ss (right)));
#else
    return stereoFrame (*left, *right);
#endif
}

// Writes the first lane, and the second when the chain runs two channels.
template <int NumChannels>
inline void storeFrame (StereoFrame frame, float* left, float* right) noexcept
{
#if defined(__SSE2__)
    _mm_store_ss (left, frame.value);
    if constexpr (NumChannels == 2)
        _mm_store_ss (right, _mm_shuffle_ps (frame.value, frame.value, 1));
#else
    *left = frame.get (0);
    if constexpr (NumChannels == 2)
        *right = frame.get (1);
#endif
}

// Steps a chain of frame filters over n samples, reading (inLeft, inRight)
// and writing (outLeft, outRight), which may be the same channels. A mono
// chain passes its channel as both inputs and writes only the first output.
template <int NumChannels, typename Chain>
KESTRUNE_LOOP_INLINE void stepFrames (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n,
                                      Chain&& chain) noexcept
{
    for (int i = 0; i < n; ++i)
        storeFrame<NumChannels> (chain (loadFrame (inLeft + i, inRight + i)), outLeft + i, outRight + i);
}

// The chunk of a model's loop whose last filter stage is still due. The
// filters' recursion and a detector's recursion are each a chain of
// dependent operations with idle units beside it; stepped in one loop, the
// two chains overlap. So each model steps the filters of one chunk inside the
// first sample-by-sample loop of the next, and those of its last chunk alone.
struct PendingFrames
{
    float* left;
    float* right;
    int n;
};

// step (i) for i below numSteps, and the chain of frame filters over the
// pending chunk in place, in one loop as far as both go.
template <int NumChannels, typename Step, typename Chain>
KESTRUNE_LOOP_INLINE void stepAlongside (int numSteps, Step&& step, const PendingFrames& pending,
                                         Chain&& chain) noexcept
{
    const int both = std::min (numSteps, pending.n);
    for (int i = 0; i < both; ++i)
    {
        step (i);
        storeFrame<NumChannels> (chain (loadFrame (pending.left + i, pending.right + i)), pending.left + i,
                                 pending.right + i);
    }
    for (int i = both; i < numSteps; ++i)
        step (i);
    for (int i = both; i < pending.n; ++i)
        storeFrame<NumChannels> (chain (loadFrame (pending.left + i, pending.right + i)), pending.left + i,
                                 pending.right + i);
}

// The stereo-linked magnitude of sample i; right is not read for mono.
template <int NumChannels>
inline float linkedMagnitude (const float* left, const float* right, int i) noexcept
{
    const float l = std::abs (left[i]);
    return NumChannels == 2 ? std::max (l, std::abs (right[i])) : l;
}

// The stereo-linked magnitude of a frame's two lanes (the first alone for
// mono), read from the register without a round trip through memory.
template <int NumChannels>
KESTRUNE_LOOP_INLINE float linkedMagnitude (StereoFrame frame) noexcept
{
#if defined(__SSE2__)
    const float l = std::abs (_mm_cvtss_f32 (frame.value));
    return NumChannels == 2 ? std::max (l, std::abs (_mm_cvtss_f32 (_mm_shuffle_ps (frame.value, frame.value, 1)))) : l;
#else
    const float l = std::abs (frame.get (0));
    return NumChannels == 2 ? std::max (l, std::abs (frame.get (1))) : l;
#endif
}

// Rewrites n samples of each channel in place with shape (sample, index): a
// stage without memory, which the compiler vectorises over the chunk.
template <int NumChannels, typename Shape>
KESTRUNE_LOOP_INLINE void shapeChannels (float* left, float* right, int n, Shape&& shape) noexcept
{
    for (int ch = 0; ch < NumChannels; ++ch)
    {
        float* const io = ch == 0 ? left : right;
        for (int i = 0; i < n; ++i)
            io[i] = shape (io[i], i);
    }
}

} // namespace kestrune
