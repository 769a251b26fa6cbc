/*
 * Turns corner frequencies, gains and widths into second-order filter coefficients. Each design
 * first converts its frequency to an angle per sample, capped below Nyquist, then forms its
 * coefficients in double precision. One shared helper scales them and rounds to float. Nothing is
 * kept between calls, so a change of sample rate means designing again.
 */
#include "models/FilterDesign.h"

#include <algorithm>
#include <cmath>

namespace kestrune
{

namespace
{

constexpr double kTwoPi = 6.283185307179586476925286766559;

// Divides through by a0 so that only five coefficients need storing; rounding to float comes last.
Biquad normalised (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    Biquad q;
    q.b0 = static_cast<float> (b0 / a0);
    q.b1 = static_cast<float> (b1 / a0);
    q.b2 = static_cast<float> (b2 / a0);
    q.a1 = static_cast<float> (a1 / a0);
    q.a2 = static_cast<float> (a2 / a0);
    return q;
}

// A corner at or above Nyquist makes the bilinear designs unstable (sin w0
// turns negative). At processing rates this low (hosts below about 22 kHz)
// such a corner is moved to just inside the band instead.
double omega (double sampleRate, double f) noexcept
{
    // At 16 kHz an 11 kHz corner becomes 7.2 kHz, so w0 never exceeds 0.9*pi.
    return kTwoPi * std::min (f, 0.45 * sampleRate) / sampleRate;
}

// The shelves share A, cos w0 and the term 2*sqrt(A)*alpha.
struct Shelf
{
    double a, cosW, twoRootAAlpha;
};

Shelf shelf (double sampleRate, double f, double dB, double s) noexcept
{
    const double w0 = omega (sampleRate, f);
    // The root of the linear gain, hence 40 and not 20: the filter reaches a squared, so 6 dB
    // gives a = 1.41 and a gain of 2.
    const double a = std::pow (10.0, dB / 40.0);
    // With s in (0, 1] the root's argument is at least 2; a steeper s can turn it negative and
    // yield NaN.
    const double alpha = std::sin (w0) / 2.0 * std::sqrt ((a + 1.0 / a) * (1.0 / s - 1.0) + 2.0);
    return {a, std::cos (w0), 2.0 * std::sqrt (a) * alpha};
}

} // namespace

Biquad designPeaking (double sampleRate, double f, double dB, double q)
{
    const double w0 = omega (sampleRate, f);
    const double a = std::pow (10.0, dB / 40.0);
    const double alpha = std::sin (w0) / (2.0 * q);
    const double cosW = std::cos (w0);
    // At 0 dB a is 1 and numerator equals denominator, which passes the signal unchanged.
    return normalised (1.0 + alpha * a, -2.0 * cosW, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * cosW, 1.0 - alpha / a);
}

Biquad designLowShelf (double sampleRate, double f, double dB, double s)
{
    const auto [a, c, t] = shelf (sampleRate, f, dB, s);
    // Gain is a squared at DC and 1 at Nyquist.
    return normalised (a * ((a + 1.0) - (a - 1.0) * c + t), 2.0 * a * ((a - 1.0) - (a + 1.0) * c),
                       a * ((a + 1.0) - (a - 1.0) * c - t), (a + 1.0) + (a - 1.0) * c + t,
                       -2.0 * ((a - 1.0) + (a + 1.0) * c), (a + 1.0) + (a - 1.0) * c - t);
}

Biquad designHighShelf (double sampleRate, double f, double dB, double s)
{
    const auto [a, c, t] = shelf (sampleRate, f, dB, s);
    // The low shelf with the sign of c and of the middle terms flipped, which swaps DC and
    // Nyquist.
    return normalised (a * ((a + 1.0) + (a - 1.0) * c + t), -2.0 * a * ((a - 1.0) + (a + 1.0) * c),
                       a * ((a + 1.0) + (a - 1.0) * c - t), (a + 1.0) - (a - 1.0) * c + t,
                       2.0 * ((a - 1.0) - (a + 1.0) * c), (a + 1.0) - (a - 1.0) * c - t);
}

Biquad designLowPass (double sampleRate, double f, double q)
{
    const double w0 = omega (sampleRate, f);
    const double alpha = std::sin (w0) / (2.0 * q);
    const double cosW = std::cos (w0);
    return normalised ((1.0 - cosW) / 2.0, 1.0 - cosW, (1.0 - cosW) / 2.0, 1.0 + alpha, -2.0 * cosW, 1.0 - alpha);
}

Biquad designHighPass (double sampleRate, double f, double q)
{
    const double w0 = omega (sampleRate, f);
    const double alpha = std::sin (w0) / (2.0 * q);
    const double cosW = std::cos (w0);
    return normalised ((1.0 + cosW) / 2.0, -(1.0 + cosW), (1.0 + cosW) / 2.0, 1.0 + alpha, -2.0 * cosW, 1.0 - alpha);
}

Biquad designBandPass (double sampleRate, double f, double q)
{
    const double w0 = omega (sampleRate, f);
    const double alpha = std::sin (w0) / (2.0 * q);
    // The gain peaks at 1 whatever q is, with zeros at DC and Nyquist.
    return normalised (alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * std::cos (w0), 1.0 - alpha);
}

Biquad designOnePoleHighPass (double sampleRate, double f)
{
    const double p = std::exp (-omega (sampleRate, f));
    // The zero at DC blocks a constant input; gain at Nyquist is 2p / (1 + p), about 0.993 for 100
    // Hz at 48 kHz.
    return normalised (p, -p, 0.0, 1.0, -p, 0.0);
}

Biquad designOnePoleLowPass (double sampleRate, double f)
{
    const double p = std::exp (-omega (sampleRate, f));
    // The factor 1 - p makes the gain at DC exactly 1.
    return normalised (1.0 - p, 0.0, 0.0, 1.0, -p, 0.0);
}

} // namespace kestrune
