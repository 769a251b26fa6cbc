#pragma once

#include "models/Biquad.h"
#include "models/simd/InstructionSet.h"

#include <array>

namespace kestrune
{

// A two-band dynamic de-esser for the finished output. Each band compares the
// energy of a presence region (3 kHz, 7 kHz) with the energy of the body of
// the signal (200 Hz to 1.8 kHz) and cuts the region with a soft knee when it
// stands out; one amount morphs both bands from gentle to strong.
class DeHarsh
{
public:
    struct Loop; // the sample loop, compiled for each build

    struct Band
    {
        float thrMin = 0.0f, thrMax = 0.0f;     // threshold in dB relative to the body, at amount 0 and 1
        float ratioMin = 1.0f, ratioMax = 1.0f; // ratio at amount 0 and 1
        float rangeMin = 0.0f, rangeMax = 0.0f; // largest cut in dB at amount 0 and 1
        float kneeDb = 1.0f;
        Biquad bp1L, bp1R, bp2L, bp2R;
        float envBand = 0.0f;
        float envRef = 0.0f;
        float grDb = 0.0f;
        float envAttack = 0.0f, envRelease = 0.0f;
        float grAttack = 0.0f, grRelease = 0.0f;

        // Advances the band by one sample: returns the first band-pass stage's
        // output per channel (outR is 0 in mono) and leaves the cut in grDb.
        // The band's own filters, with the library's log10 and power.
        void detect (float xL, float xR, bool stereo, float ref, float amount, float& outL, float& outR) noexcept;

        // The band's envelopes and cut for one sample: k is the band energy
        // (the larger channel's square after both band-pass stages), ref the
        // body energy; the logarithms are Math's (see models/MathPolicy.h).
        template <typename Math>
        KESTRUNE_LOOP_INLINE void follow (float k, float ref, float amount) noexcept;

        // follow in two steps, for a loop that takes the logarithms of both
        // bands together: the envelopes, then the cut from the envelopes'
        // levels 10·log10(envelope + 1e-20).
        KESTRUNE_LOOP_INLINE void followEnvelopes (float k, float ref, float amount) noexcept;
        KESTRUNE_LOOP_INLINE void followCut (float bandLevel, float refLevel) noexcept;

        void clear() noexcept;

    private:
        friend struct DeHarsh::Loop;

        // The threshold, range and slope at shapedAmount, set when the amount
        // changes rather than on every sample.
        float shapedAmount = -1.0f;
        bool active = false;
        float thr = 0.0f, range = 0.0f, slope = 0.0f;
        void setShape (float amount) noexcept;
    };

    DeHarsh();

    // Designs the filters and time constants at the host rate and clears the state.
    void prepare (double sampleRate);

    // Processes numSamples in place; right is nullptr for mono. Leaves the
    // sub-block's largest cut per band in blockPeak. The twelve sections of
    // a sample run side by side in lanes (the band-pass stages of both bands
    // and the body filters, left and right), each in the order of
    // Biquad::process; the levels and cut gains come from FastMath, within
    // 0.001 dB of processReference, which takes the library's log10 and
    // power.
    void process (float* left, float* right, int numSamples, float newAmount) noexcept;
    void processReference (float* left, float* right, int numSamples, float newAmount) noexcept;

    void reset() noexcept;

    std::array<float, 2> blockPeak{};
    std::array<Band, 2> bands;    // 3 kHz, 7 kHz
    std::array<Biquad, 2> refHpf; // left, right
    std::array<Biquad, 2> refLpf; // left, right

private:
    // Clears the peaks; false when the stage is off at this amount.
    bool begin (float newAmount) noexcept;
};

} // namespace kestrune
