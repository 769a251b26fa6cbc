#pragma once

#include "core/CutFilterPair.h"
#include "core/ParameterSmoother.h"
#include "models/Biquad.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace kestrune
{

// The first stage at the processing rate: pre gain and the input cut
// filters give the conditioned signal every slot starts from; its
// K-weighted energy gives the reference loudness the level match steers
// each slot toward.
class InputStage
{
public:
    struct Settings
    {
        float preGainDb = 0.0f;
        float highPassHz = 20.0f;
        float lowPassHz = 20000.0f;
    };

    // The reference loudness follower: the energy follows the input with
    // 3 s, sped up on a burst (fast/slow envelope ratio) and decaying back.
    struct Reference
    {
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

    // Designs the K-weighting at rate and sizes the outputs for blocks of up to maxBlock samples.
    void prepare (double rate, int maxBlock);

    // Conditions numSamples of in (in[1] unread in mono) into conditioned and
    // leaves the reference's energy and adaptation step per sample.
    void process (const float* const* in, int numChannels, int numSamples, const Settings& settings) noexcept;

    // Clears the filter memories; the reference keeps its level until seedReference.
    void reset() noexcept;

    // Puts the reference loudness and both envelopes at energy, with no burst.
    void seedReference (float energy) noexcept;

    // Pre gain at its parameter's value with no ramp.
    void snap (float preGainDb);

    float* const* conditionedChannels() noexcept { return conditioned.getArrayOfWritePointers(); }

    ParameterSmoother preGain;
    CutFilterPair cuts;
    std::array<Biquad, 2> kWeightShelf, kWeightHighPass; // left, right
    Reference reference;
    ReferenceSteps steps;

    juce::AudioBuffer<float> conditioned;
    std::vector<float> referenceLevel; // the reference energy per sample
    std::vector<float> referenceStep;  // its adaptation step per sample (0: frozen)

private:
    double rate = 44100.0;
};

} // namespace kestrune
