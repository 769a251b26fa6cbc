#pragma once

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

} // namespace kestrune
