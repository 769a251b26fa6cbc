#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune
{

// Inline replacements for the per-sample log10, 10^x, exp and tanh of the
// models. Each stays within a few float roundings of the exact function
// (relative error below 1e-6, dB error below 1e-5 dB) over the range the
// models use, far inside the 0.001 dB the models are held to; the tests in
// FastMathTest prove the bounds over every exponent of the float range.
namespace fast
{

inline float bitsToFloat (std::uint32_t bits) noexcept
{
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

inline std::uint32_t floatToBits (float f) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &f, sizeof bits);
    return bits;
}

// log2 of a positive normal float. The mantissa is taken into
// [sqrt(1/2), sqrt(2)), where log2 m = s * g(s^2) with s = (m-1)/(m+1),
// |s| < 0.172; g is a Chebyshev fit of degree 2 (error below 6e-8).
inline float log2 (float x) noexcept
{
    const std::uint32_t bits = floatToBits (x);
    // Offset by sqrt(1/2)'s bits so that the exponent rounds to nearest.
    const std::uint32_t shifted = bits - 0x3f3504f3u;
    const auto exponent = static_cast<float> (static_cast<std::int32_t> (shifted) >> 23);
    const float m = bitsToFloat ((shifted & 0x007fffffu) + 0x3f3504f3u);
    const float s = (m - 1.0f) / (m + 1.0f);
    const float s2 = s * s;
    return exponent + s * (2.8853904239485613f + s2 * (0.9615884043031842f + s2 * 0.5957780604148112f));
}

// 2^x for x in [-126, 126]; exp2 clamps x there first, and a NaN reads as
// -126. 2^n by the exponent bits times 2^f, f in [-1/2, 1/2], by a Chebyshev
// fit of degree 5 with its constant set to 1 so that 2^0 is exact (relative
// error below 2.2e-7),
// evaluated in Estrin's scheme for a short dependency chain. Adding 1.5*2^23
// rounds x to the nearest integer n in the low mantissa bits, which avoids
// conversions to and from the integer unit.
inline float exp2InRange (float x) noexcept
{
    constexpr float kRound = 12582912.0f;
    const float shifted = x + kRound;
    const float f = x - (shifted - kRound);
    const auto n = static_cast<std::int32_t> (floatToBits (shifted) - floatToBits (kRound));
    const float f2 = f * f;
    const float p = (1.0f + 0.6931472067106206f * f) + f2 * ((0.2402210735583077f + 0.055503272142083324f * f) +
                                                             f2 * (0.009676037097849602f + 0.001340043216542881f * f));
    return p * bitsToFloat (static_cast<std::uint32_t> (n + 127) << 23);
}

inline float exp2 (float x) noexcept
{
    // In this order a NaN becomes -126.
    return exp2InRange (std::min (std::max (-126.0f, x), 126.0f));
}

inline float exp (float x) noexcept
{
    return exp2 (x * 1.44269504088896341f);
}

// 20*log10(max(1e-30, v)); NaN reads as the floor.
inline float levelDb (float v) noexcept
{
    return 6.0205999132796239f * log2 (v > 1e-30f ? v : 1e-30f);
}

// 10^(0.05*dB).
inline float dbToGain (float dB) noexcept
{
    return exp2 (dB * 0.16609640474436812f);
}

inline float reductionDb (float gain) noexcept
{
    return -levelDb (gain);
}

// tanh(m)/m for m >= 0: a series in m^2 below 0.3 (error below 6e-8), and
// (1 - t) / ((1 + t) * m) with t = e^-2m above, where 1 - t no longer
// cancels. t falls to 2^-126 and the quotient to 1/m for large m, and to 0
// for infinity. Both pieces are computed and one is chosen, so that loops
// over many samples vectorise.
inline float softClipFactor (float m) noexcept
{
    const float m2 = m * m;
    const float series =
        1.0f + m2 * (-1.0f / 3.0f + m2 * (2.0f / 15.0f + m2 * (-17.0f / 315.0f + m2 * (62.0f / 2835.0f))));
    const float t = exp2 (m * -2.88539008177792682f);
    const float quotient = (1.0f - t) / ((1.0f + t) * m);
    return m < 0.3f ? series : quotient;
}

} // namespace fast
} // namespace kestrune
