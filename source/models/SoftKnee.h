#pragma once

namespace kestrune
{

// Gain reduction in dB for a level `over` dB above threshold, with a knee of
// width w dB and a slope of k dB of reduction per dB over. The quadratic piece
// k*(over + w/2)^2 / (2w) meets 0 and k*over with matching slopes.
inline float softKnee (float over, float w, float k) noexcept
{
    const float half = 0.5f * w;
    if (over <= -half)
        return 0.0f;
    if (over < half)
    {
        const float t = over + half;
        return k * t * t / (2.0f * w);
    }
    return k * over;
}

} // namespace kestrune
