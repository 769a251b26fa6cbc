#pragma once

#include <algorithm>

namespace kestrune
{

// Gain reduction in dB for a level `over` dB above threshold, with a knee of
// width w dB and a slope of k dB of reduction per dB over. The quadratic piece
// k*(over + w/2)^2 / (2w) meets 0 and k*over with matching slopes.
// Every piece is computed and one is chosen, so that loops over many levels
// vectorise.
inline float softKnee (float over, float w, float k) noexcept
{
    const float half = 0.5f * w;
    const float t = over + half;
    const float knee = k * t * t / (2.0f * w);
    const float upper = over < half ? knee : k * over;
    return over <= -half ? 0.0f : upper;
}

// softKnee (over, w, k) / k, for a serial loop: the pieces are joined with min
// and max instead of chosen, since a loop that holds the level at the knee
// crosses them from one sample to the next, faster than a branch predictor
// follows. (t^2 / (2w) for t = over + w/2 clamped to [0, w], plus the part
// above w/2.)
inline float kneeShape (float over, float w) noexcept
{
    const float half = 0.5f * w;
    const float t = std::min (std::max (over + half, 0.0f), w);
    return t * t / (2.0f * w) + std::max (over - half, 0.0f);
}

} // namespace kestrune
