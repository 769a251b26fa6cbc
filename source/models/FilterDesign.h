#pragma once

#include "models/Biquad.h"

namespace kestrune
{

// Second-order sections after the Audio EQ Cookbook (bilinear transform,
// w0 = 2*pi*f / sampleRate). Coefficients are computed in double, divided by
// a0 and stored as float; the returned section's memory is clear.

Biquad designPeaking (double sampleRate, double f, double dB, double q);
Biquad designLowShelf (double sampleRate, double f, double dB, double s);
Biquad designHighShelf (double sampleRate, double f, double dB, double s);
Biquad designLowPass (double sampleRate, double f, double q);
Biquad designHighPass (double sampleRate, double f, double q);
Biquad designBandPass (double sampleRate, double f, double q); // 0 dB at f

// First-order sections with the pole p = exp(-2*pi*f / sampleRate).
Biquad designOnePoleHighPass (double sampleRate, double f);
Biquad designOnePoleLowPass (double sampleRate, double f);

} // namespace kestrune
