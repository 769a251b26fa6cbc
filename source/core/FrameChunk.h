#pragma once

#include "models/simd/StereoFrame.h"

#include <array>

namespace kestrune
{

// Up to 32 samples of a stereo chain gathered into frames before a stage's
// loop steps them: loading a frame right after the scalar stores of the
// same samples would stall on the store buffer. Lane 0 holds the left
// channel, lane 1 the right one (0 in mono).
struct FrameChunk
{
    static constexpr int kLength = 32;
    using Frame = std::array<float, StereoFrame::SIMDNumElements>;

    void gather (const float* const* in, bool stereo, int start, int len) noexcept
    {
        for (int t = 0; t < len; ++t)
        {
            frames[(size_t)t][0] = in[0][start + t];
            frames[(size_t)t][1] = stereo ? in[1][start + t] : 0.0f;
        }
    }

    StereoFrame operator[] (int t) const noexcept { return StereoFrame::fromRawArray (frames[(size_t)t].data()); }

    // A frame's lanes as floats.
    static Frame spread (StereoFrame v) noexcept
    {
        alignas (16) Frame values;
        v.copyToRawArray (values.data());
        return values;
    }

    alignas (16) std::array<Frame, kLength> frames{};
};

} // namespace kestrune
