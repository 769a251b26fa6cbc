#pragma once

#include "models/Biquad.h"

#include <array>
#include <cstddef>

namespace kestrune
{

// The level match: the reference loudness follows the conditioned signal's
// K-weighted energy; each slot's K-weighted output loudness, tracked at the
// reference's speed, gives the slot its gain toward the reference loudness;
// the smoothed cross-energies of the K-weighted outputs give the boost that
// makes up for partially decorrelated slots summing quieter than the input.
//
// process runs the K-weighting, the reference, the trackers, the weighted
// sum and the cross-energies in one pass, one lane per slot (eight lanes:
// the seven slots and the conditioned signal, whose energy drives the
// reference follower in scalar). Every lane runs the operations of one slot
// on its own in the same order, and the weighted sum adds the slots in slot
// order, so the samples do not depend on the lane layout or on the build
// (baseline, AVX2 or AVX-512) that runs the pass.
class LevelMatch
{
public:
    static constexpr int kSlots = 7;
    static constexpr int kCadence = 16; // samples between gain-target updates, aligned to the control counter

    // One slot's K-weighting and loudness tracker.
    struct SlotMatch
    {
        // The K-weighting: per channel a shelf, then a high-pass.
        enum Section : std::size_t
        {
            shelfLeft,
            highPassLeft,
            shelfRight,
            highPassRight
        };
        std::array<Biquad, 4> filters; // indexed by Section
        float energy = 0.0f;
        float gainTarget = 1.0f;
        float gain = 1.0f;
    };

    // The reference loudness follower: the conditioned signal's K-weighted
    // energy followed with 3 s, sped up on a burst (fast/slow envelope ratio)
    // and decaying back.
    struct Reference
    {
        // The K-weighting of the conditioned signal, indexed as a slot's.
        std::array<Biquad, 4> filters;
        float loudness = 0.0f;
        float envFast = 0.0f; // 0.7 s envelope of the energy
        float envSlow = 0.0f; // 3 s envelope of the energy
        float speed = 1.0f;   // the burst speed-up, 1 to 40
    };

    // Per-sample steps of the reference's followers at the processing rate.
    struct ReferenceSteps
    {
        float slow = 0.0f;       // 3 s
        float fast = 0.0f;       // 0.7 s
        float speedDecay = 0.0f; // 0.3 s
    };

    // What one pass reads and writes.
    struct Block
    {
        const float* const* slots;       // model outputs: left of slot k at 2k, right at 2k + 1 (unread in mono)
        const float* const* blends;      // per slot its blend ramp, or null when steadyBlends holds them
        const float* steadyBlends;       // per slot one blend for the whole block, or null
        float* const* out;               // the weighted, compensated sum; out[1] null in mono
        const float* const* conditioned; // the signal the reference follows; conditioned[1] unread in mono
        int controlCounter;
        int numSamples;
    };

    // K-weighting designs, the reference's steps and the gain smoothing at the processing rate.
    void prepare (double rate);

    void process (const Block& block) noexcept;

    // The decorrelation compensation on its own, from K-weighted slot
    // outputs (left of slot k at 2k, right at 2k + 1) and final weights:
    // the last step of process, on buffers.
    void compensate (const float* const* kWeighted, const float* const* weights, const float* refCoeff,
                     float* const* channels, int numChannels, int controlCounter, int numSamples) noexcept;

    // Clears the filter memories; the reference keeps its level until seed.
    void reset() noexcept;

    // Re-seeds the trackers: the reference loudness and both its envelopes at
    // refEnergy with no burst, each slot's gain at its model's makeup gain and
    // its energy at the reference's over that gain squared; no cross-energy,
    // no compensation.
    void seed (float refEnergy, const std::array<float, kSlots>& makeupGains) noexcept;

    Reference reference;
    ReferenceSteps referenceSteps;
    std::array<SlotMatch, kSlots> slots;
    // The upper triangle with the diagonal of the 7×7 matrix of smoothed
    // cross-energies, row by row (C00, C01 … C06, C11 … C66).
    std::array<float, 28> covariance{};
    // The decorrelation compensation's factor, ramping toward its target.
    struct Compensation
    {
        float now = 1.0f;
        float target = 1.0f;

        bool operator== (const Compensation& other) const noexcept
        {
            return now == other.now && target == other.target;
        }
    };
    Compensation outputGain;
    float gainStep = 0.0f; // 30 ms one-pole step of the slot gains and the compensation
};

} // namespace kestrune
