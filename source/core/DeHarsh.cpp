#include "core/DeHarsh.h"

#include "models/FilterDesign.h"
#include "models/TimeConstants.h"

#include <algorithm>
#include <cmath>

namespace kestrune
{

namespace
{
// c·e + (1 − c)·x with the attack constant while the input is above the state.
float follow (float state, float input, float attack, float release) noexcept
{
    const float c = input > state ? attack : release;
    return c * state + (1.0f - c) * input;
}
} // namespace

DeHarsh::DeHarsh()
{
    const auto shape = [] (Band& band, float thrMin, float thrMax, float ratioMin, float ratioMax, float rangeMin,
                           float rangeMax, float kneeDb)
    {
        band.thrMin = thrMin;
        band.thrMax = thrMax;
        band.ratioMin = ratioMin;
        band.ratioMax = ratioMax;
        band.rangeMin = rangeMin;
        band.rangeMax = rangeMax;
        band.kneeDb = kneeDb;
    };
    shape (bands[0], -3.0f, -9.0f, 1.5f, 3.0f, 2.0f, 6.0f, 6.0f);
    shape (bands[1], -2.0f, -8.0f, 2.0f, 8.0f, 3.0f, 12.0f, 4.0f);
}

void DeHarsh::Band::setShape (float amountNow) noexcept
{
    shapedAmount = amountNow;
    active = amountNow > 0.0f;
    thr = thrMin + (thrMax - thrMin) * amountNow;
    range = rangeMin + (rangeMax - rangeMin) * amountNow;
    const float ratio = ratioMin + (ratioMax - ratioMin) * amountNow;
    slope = 1.0f - 1.0f / ratio;
}

void DeHarsh::Band::detect (float xL, float xR, bool stereo, float ref, float amountNow, float& outL,
                            float& outR) noexcept
{
    if (amountNow != shapedAmount)
        setShape (amountNow);

    outL = bp1L.process (xL);
    outR = stereo ? bp1R.process (xR) : 0.0f;
    const float sL = bp2L.process (outL);
    const float sR = stereo ? bp2R.process (outR) : 0.0f;
    const float k = std::max (sL * sL, sR * sR);

    envBand = follow (envBand, k, envAttack, envRelease);
    envRef = follow (envRef, ref, envAttack, envRelease);

    float target = 0.0f;

    if (active)
    {
        const float y = 10.0f * std::log10 (envBand + 1e-20f) - 10.0f * std::log10 (envRef + 1e-20f) - thr;

        if (2.0f * y >= kneeDb)
            target = slope * y;
        else if (2.0f * y > -kneeDb)
            target = slope * (y + kneeDb * 0.5f) * (y + kneeDb * 0.5f) / (2.0f * kneeDb);

        target = std::min (range, target);
    }

    grDb = follow (grDb, target, grAttack, grRelease);

    if (grDb < 1e-4f)
        grDb = 0.0f;
}

void DeHarsh::Band::clear() noexcept
{
    bp1L.clear();
    bp1R.clear();
    bp2L.clear();
    bp2R.clear();
    envBand = envRef = grDb = 0.0f;
}

void DeHarsh::prepare (double sampleRate)
{
    struct Design
    {
        double centreHz, q, envAttackMs, envReleaseMs, grAttackMs, grReleaseMs;
    };
    static constexpr Design designs[2] = {{3000.0, 1.2, 5.0, 80.0, 3.0, 120.0}, {7000.0, 1.4, 0.5, 8.0, 0.5, 40.0}};

    for (size_t b = 0; b < bands.size(); ++b)
    {
        auto& band = bands[b];
        const auto& d = designs[b];
        // Below a 14 kHz host rate the 7 kHz centre lies above Nyquist; the
        // design keeps such a corner inside the band.
        band.bp1L = band.bp1R = band.bp2L = band.bp2R = designBandPass (sampleRate, d.centreHz, d.q);
        band.envAttack = timeCoeff (sampleRate, d.envAttackMs);
        band.envRelease = timeCoeff (sampleRate, d.envReleaseMs);
        band.grAttack = timeCoeff (sampleRate, d.grAttackMs);
        band.grRelease = timeCoeff (sampleRate, d.grReleaseMs);
    }

    refHpf[0] = refHpf[1] = designHighPass (sampleRate, 200.0, 0.7071);
    refLpf[0] = refLpf[1] = designLowPass (sampleRate, 1800.0, 0.7071);
    reset();
}

void DeHarsh::reset() noexcept
{
    for (auto& band : bands)
        band.clear();

    for (auto* section : {&refHpf[0], &refHpf[1], &refLpf[0], &refLpf[1]})
        section->clear();
}

void DeHarsh::process (float* left, float* right, int numSamples, float newAmount) noexcept
{
    amount = newAmount;
    blockPeak = {0.0f, 0.0f};

    // A released stage at amount 0 is switched off and holds its state.
    if (amount == 0.0f && bands[0].grDb == 0.0f && bands[1].grDb == 0.0f)
        return;

    const bool stereo = right != nullptr;

    // No cut is a gain of exactly 1: the power is only taken while cutting.
    const auto cutGain = [] (float grDb) { return grDb == 0.0f ? 0.0f : std::pow (10.0f, -0.05f * grDb) - 1.0f; };

    for (int i = 0; i < numSamples; ++i)
    {
        const float xL = left[i];
        const float xR = stereo ? right[i] : 0.0f;
        const float bL = refLpf[0].process (refHpf[0].process (xL));
        const float bR = stereo ? refLpf[1].process (refHpf[1].process (xR)) : 0.0f;
        const float ref = std::max (bL * bL, bR * bR);

        float p0L, p0R, p1L, p1R;
        bands[0].detect (xL, xR, stereo, ref, amount, p0L, p0R);
        bands[1].detect (xL, xR, stereo, ref, amount, p1L, p1R);

        blockPeak[0] = std::max (blockPeak[0], bands[0].grDb);
        blockPeak[1] = std::max (blockPeak[1], bands[1].grDb);

        // The first band-pass stage has 0 dB at its centre, so adding (g − 1)
        // times it is a peaking cut of grDb there.
        const float g0 = cutGain (bands[0].grDb);
        const float g1 = cutGain (bands[1].grDb);

        left[i] = xL + g0 * p0L + g1 * p1L;

        if (stereo)
            right[i] = xR + g0 * p0R + g1 * p1R;
    }
}

} // namespace kestrune
