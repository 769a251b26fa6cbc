#pragma once

#include <juce_dsp/juce_dsp.h>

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
    alignas (16) float values[StereoFrame::SIMDNumElements]{};
    values[0] = left;
    values[1] = right;
    return StereoFrame::fromRawArray (values);
}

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

} // namespace kestrune
