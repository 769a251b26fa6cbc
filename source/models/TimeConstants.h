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

// The same for a time constant of `seconds`, for the followers whose times
// are written in seconds: c = exp(-1 / (seconds * rate)).
inline float followerCoeff (double seconds, double rate) noexcept
{
    return static_cast<float> (std::exp (-1.0 / (seconds * rate)));
}

// 1 - exp(-1 / (seconds * rate)): the per-sample step of the same follower
// written y += (x - y)*step, computed in double and stored as float.
inline float followerStep (double seconds, double rate) noexcept
{
    return static_cast<float> (1.0 - std::exp (-1.0 / (seconds * rate)));
}

// The same for attack times scaled by a multiplier: below 0.01 ms the attack
// becomes instant (coefficient 0) instead of an ever smaller time constant.
inline float guardedTimeCoeff (double sampleRate, double ms) noexcept
{
    return ms < 0.01 ? 0.0f : timeCoeff (sampleRate, ms);
}

// A follower that moves with one coefficient while rising and another while
// falling, y <- c*y + (1 - c)*x. The complements are worked out once, before
// a loop, so that the direction only picks a pair and the follower's own
// recursion is one multiply-add per sample; the values are the same.
class Follower
{
public:
    Follower (float rising, float falling) noexcept :
        up (rising), down (falling), upRest (1.0f - rising), downRest (1.0f - falling)
    {
    }

    float step (bool rising, float y, float x) const noexcept
    {
        return (rising ? up : down) * y + (rising ? upRest : downRest) * x;
    }

    // The step towards x = base + scale * v, arranged so that only one
    // multiply and one add follow v: in a feedback loop v is the end of the
    // longest chain, and base, scale and y are ready long before it.
    float stepTowardsSum (bool rising, float y, float base, float scale, float v) const noexcept
    {
        const float c = rising ? up : down, rest = rising ? upRest : downRest;
        return (c * y + rest * base) + (rest * scale) * v;
    }

    // Half of step (rising, y, x), exactly, since halving is exact in float;
    // with x at the end of a chain, one multiply-add follows it.
    float halfStep (bool rising, float y, float x) const noexcept
    {
        const float c = rising ? up : down, rest = rising ? upRest : downRest;
        return c * (0.5f * y) + (0.5f * rest) * x;
    }

private:
    float up, down, upRest, downRest;
};

} // namespace kestrune
