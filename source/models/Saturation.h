#pragma once

#include <algorithm>
#include <cmath>

namespace kestrune
{

// Adds a level-dependent, asymmetric (second-harmonic) component:
// y + h*y^2 / (y^2 + 1). Maps 0 to 0.
inline float evenHarmonic (float y, float h) noexcept
{
    const float y2 = y * y;
    return y + h * y2 / (y2 + 1.0f);
}

// The factor tanh(m)/m that scales a linked pair so that its louder channel
// becomes tanh(m)/drive; 1 for m below 1e-6, where the quotient is 1 in float.
inline float softClipFactor (float m) noexcept
{
    return m < 1e-6f ? 1.0f : std::tanh (m) / m;
}

// The factor of the stereo-linked soft clip with drive d for the pair
// (left, right); `Factor` computes tanh(m)/m (the exact form by default).
template <float (*Factor) (float) = softClipFactor>
inline float linkedClipFactor (float d, float left, float right) noexcept
{
    return Factor (d * std::max (std::abs (left), std::abs (right)));
}

// Stereo-linked soft clip with drive d: both channels take the same factor, so
// the louder one becomes tanh(d*y)/d and the ratio between them is kept.
template <float (*Factor) (float) = softClipFactor>
inline void softClipLinked (float d, float& left, float& right) noexcept
{
    const float s = linkedClipFactor<Factor> (d, left, right);
    left *= s;
    right *= s;
}

} // namespace kestrune
