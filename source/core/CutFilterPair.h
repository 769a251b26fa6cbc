#pragma once

#include "core/CutFilter.h"
#include "models/simd/StereoFrame.h"

#include <array>

namespace kestrune
{

// The high-pass and low-pass cut filters at one point of the chain, left and
// right, and the cutoffs their records were designed at.
class CutFilterPair
{
public:
    // Both filters on the lanes of a stereo chain, stepped inside a stage's
    // loop: the low-pass, then the high-pass.
    struct Running
    {
        CutFilter<StereoFrame> lowPass, highPass;

        StereoFrame process (StereoFrame x) noexcept { return highPass.process (lowPass.process (x)); }
    };

    // Redesigns a filter whose cutoff moved by more than its step (0.5 Hz
    // for the high-pass, 10 Hz for the low-pass) at the processing rate.
    // High-pass: two stages at 20 Hz fading to one at 500 Hz, switched off
    // below 30 Hz with a smoothstep down to 20 Hz. Low-pass: one stage at
    // 2 kHz rising to two at 20 kHz, switched off above 17 kHz with a
    // smoothstep up to 20 kHz.
    void tune (double rate, float newHighPassHz, float newLowPassHz) noexcept;

    // The next tune designs both filters whatever their cutoff (after a prepare).
    void forgetTuning() noexcept { highPassHz = lowPassHz = -1.0f; }

    Running load() const noexcept;
    void store (const Running& running, bool stereo) noexcept;

    // Clears the signal memories and keeps the designs.
    void clear() noexcept;

    std::array<CutFilter<float>, 2> highPass, lowPass; // left, right
    float highPassHz = -1.0f, lowPassHz = -1.0f;
};

} // namespace kestrune
