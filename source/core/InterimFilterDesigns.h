/*
 * Turns a sample rate, a corner frequency in hertz and a gain, slope or Q into the coefficients of
 * one Biquad. Each design works in double and hands six raw coefficients to makeSection, which
 * narrows them to float as the last step. The functions keep no state; they rely on the caller for
 * f above 0 and below half the sample rate, and for Q and S above 0.
 */
#pragma once

#include "models/Biquad.h"

#include <cmath>

// Stand-in for the shared filter designs of the models' DSP primitives: the
// same cookbook equations, removed once those land.
namespace kestrune::interim
{

// Dividing by a0 leaves a denominator of 1 + a1 z^-1 + a2 z^-2, so a0 must not be zero. a1 and a2
// keep their denominator signs: a pole at p is stored as a1 = -p.
inline Biquad makeSection (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    Biquad s;
    s.b0 = (float)(b0 / a0);
    s.b1 = (float)(b1 / a0);
    s.b2 = (float)(b2 / a0);
    s.a1 = (float)(a1 / a0);
    s.a2 = (float)(a2 / a0);
    return s;
}

inline double omega (double sampleRate, double f) noexcept
{
    return 2.0 * 3.141592653589793238 * f / sampleRate;
}

inline Biquad designLowShelf (double sampleRate, double f, double dB, double S) noexcept
{
    // A is the square root of the shelf's linear gain: 6 dB gives A of about 1.41 and a gain at DC
    // of A squared, about 2. At 0 dB A is 1, numerator and denominator match, and the signal
    // passes unchanged.
    const double A = std::pow (10.0, dB / 40.0), w0 = omega (sampleRate, f);
    const double c = std::cos (w0), alpha = std::sin (w0) / 2.0 * std::sqrt ((A + 1.0 / A) * (1.0 / S - 1.0) + 2.0);
    const double k = 2.0 * std::sqrt (A) * alpha;
    return makeSection (A * ((A + 1) - (A - 1) * c + k), 2 * A * ((A - 1) - (A + 1) * c),
                        A * ((A + 1) - (A - 1) * c - k), (A + 1) + (A - 1) * c + k, -2 * ((A - 1) + (A + 1) * c),
                        (A + 1) + (A - 1) * c - k);
}

inline Biquad designHighShelf (double sampleRate, double f, double dB, double S) noexcept
{
    const double A = std::pow (10.0, dB / 40.0), w0 = omega (sampleRate, f);
    // With S from above 0 up to 1 the radicand stays at 2 or more; S = 1 gives exactly 2 at any
    // gain.
    const double c = std::cos (w0), alpha = std::sin (w0) / 2.0 * std::sqrt ((A + 1.0 / A) * (1.0 / S - 1.0) + 2.0);
    const double k = 2.0 * std::sqrt (A) * alpha;
    return makeSection (A * ((A + 1) + (A - 1) * c + k), -2 * A * ((A - 1) + (A + 1) * c),
                        A * ((A + 1) + (A - 1) * c - k), (A + 1) - (A - 1) * c + k, 2 * ((A - 1) - (A + 1) * c),
                        (A + 1) - (A - 1) * c - k);
}

inline Biquad designLowPass (double sampleRate, double f, double Q) noexcept
{
    const double w0 = omega (sampleRate, f), c = std::cos (w0), alpha = std::sin (w0) / (2.0 * Q);
    return makeSection ((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

inline Biquad designHighPass (double sampleRate, double f, double Q) noexcept
{
    const double w0 = omega (sampleRate, f), c = std::cos (w0), alpha = std::sin (w0) / (2.0 * Q);
    return makeSection ((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

inline Biquad designBandPass (double sampleRate, double f, double Q) noexcept
{
    // The numerator uses alpha itself, so the gain at f is 1 whatever Q is.
    const double w0 = omega (sampleRate, f), c = std::cos (w0), alpha = std::sin (w0) / (2.0 * Q);
    return makeSection (alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha);
}

inline Biquad designOnePoleHighPass (double sampleRate, double f) noexcept
{
    const double p = std::exp (-omega (sampleRate, f));
    return makeSection (p, -p, 0, 1, -p, 0);
}

inline Biquad designOnePoleLowPass (double sampleRate, double f) noexcept
{
    // The 1 - p numerator cancels the denominator at DC, so the gain there is exactly 1.
    const double p = std::exp (-omega (sampleRate, f));
    return makeSection (1 - p, 0, 0, 1, -p, 0);
}

} // namespace kestrune::interim
