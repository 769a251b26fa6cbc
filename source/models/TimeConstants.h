#pragma once

#include <cmath>

namespace kestrune
{

// Coefficient of a one-pole follower y <- c*y + (1 - c)*x whose time constant
// is `ms` milliseconds at `sampleRate`: c = exp(-1 / (ms * 0.001 * sampleRate)).
inline float timeCoeff (double sampleRate, double ms) noexcept
{
    return static_cast<float> (std::exp (-1.0 / (ms * 0.001 * sampleRate)));
}

// The same for attack times scaled by a multiplier: below 0.01 ms the attack
// becomes instant (coefficient 0) instead of an ever smaller time constant.
inline float guardedTimeCoeff (double sampleRate, double ms) noexcept
{
    return ms < 0.01 ? 0.0f : timeCoeff (sampleRate, ms);
}

} // namespace kestrune
