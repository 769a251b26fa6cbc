#pragma once

#include <cmath>

namespace kestrune
{

// 1 − e^(−1/(T·rate)): the per-sample step of a one-pole follower with time
// constant T seconds, y += (x − y)·step, computed in double and stored as float.
inline float followerStep (double seconds, double rate)
{
    return (float)(1.0 - std::exp (-1.0 / (seconds * rate)));
}

} // namespace kestrune
