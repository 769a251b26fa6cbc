#pragma once

#include "models/Decibels.h"
#include "models/FastMath.h"
#include "models/Saturation.h"

#include <cmath>

namespace kestrune
{

// The per-sample functions a model's sample loop is written against. The
// models run with FastMath; ExactMath (the library functions) is the
// reference the tests hold them to.
struct ExactMath
{
    static float levelDb (float v) noexcept { return kestrune::levelDb (v); }
    static float dbToGain (float dB) noexcept { return kestrune::dbToGain (dB); }
    static float reductionDb (float gain) noexcept { return kestrune::reductionDb (gain); }
    static float expOfMinusTenth (float x) noexcept { return std::exp (-x / 10.0f); }
    static float softClipFactor (float m) noexcept { return kestrune::softClipFactor (m); }
};

struct FastMath
{
    static float levelDb (float v) noexcept { return fast::levelDb (v); }
    static float dbToGain (float dB) noexcept { return fast::dbToGain (dB); }
    static float reductionDb (float gain) noexcept { return fast::reductionDb (gain); }
    // e^(-x/10) as 2^(x * -log2(e)/10): one multiply instead of a division
    // and a multiply ahead of the feedback models' curve. The models pass
    // levels above threshold, 0 to below 800 dB (a held peak converts to at
    // most 771 dB), so the power of two needs no clamp: two steps fewer in
    // their feedback loops.
    static float expOfMinusTenth (float x) noexcept { return fast::exp2InRange (x * -0.144269504088896341f); }
    static float softClipFactor (float m) noexcept { return fast::softClipFactor (m); }
};

} // namespace kestrune
