#pragma once

#include <cmath>

namespace kestrune
{

// Level of a magnitude in dB, floored at -600 dB (1e-30); NaN reads as the floor.
inline float levelDb (float v) noexcept
{
    return 20.0f * std::log10 (v > 1e-30f ? v : 1e-30f);
}

// Linear gain of a level in dB: 10^(0.05*dB).
inline float dbToGain (float dB) noexcept
{
    return std::pow (10.0f, 0.05f * dB);
}

// Gain reduction in dB (positive) of a linear gain.
inline float reductionDb (float gain) noexcept
{
    return -levelDb (gain);
}

} // namespace kestrune
