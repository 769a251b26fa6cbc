#pragma once

#include "models/CompressorBase.h"
#include "models/simd/InstructionSet.h"

#include <array>

namespace kestrune
{

// What a model's loop runs inside its own when the model runs alone: nothing.
// A companion is another model's loop as chunk steps (before (start, n),
// step (i) for each i below n, after (start, n)), which the loop calls at
// the same places of its own chunks, so that the two models' serial chains
// overlap in the core.
struct NoCompanion
{
    KESTRUNE_LOOP_INLINE void before (int, int) noexcept {}
    KESTRUNE_LOOP_INLINE void step (int) noexcept {}
    // The host's body over the samples [begin, end), with nothing beside it.
    template <typename Body>
    KESTRUNE_LOOP_INLINE void runSteps (int begin, int end, Body& body) noexcept
    {
        for (int i = begin; i < end; ++i)
            body (i);
    }
    KESTRUNE_LOOP_INLINE void after (int, int) noexcept {}
};

// The shell of a stereo-linked model, so that the model's own file holds only
// its maths. The shell runs the block (simd/LinkedBlock.h): it picks the
// loop's build, the mono or stereo loop by the buffer's channels, and
// publishes the loop's largest reduction; reset clears the model's state and
// the meter. A Model provides
//   static constexpr ModelIdentity kIdentity;
//   template <typename Math, int NumChannels>
//   float run (float* left, float* right, int numSamples) noexcept;  // the reduction in dB
//   void clearState() noexcept;  // every memory back to silence
// A model whose filters are a Channel<Sample> per channel, with
//   template <typename Self> static auto members (Self& c) { return std::tie (c.first, ...); }
// loads both channels' filters into one set on stereo lanes with loadLanes
// before its loop and stores them back with storeLanes after it.
// The model instantiates its shell in its own source, after simd/LinkedBlock.h:
//   template class LinkedModel<Model>;
template <typename Model>
class LinkedModel : public CompressorBase
{
public:
    LinkedModel() noexcept : CompressorBase (Model::kIdentity) {}

    void process (juce::AudioBuffer<float>& buffer) final;
    // The same processing with the exact library functions in place of the
    // fast ones: the reference the fast path is held to.
    void processReference (juce::AudioBuffer<float>& buffer);
    void reset() final;

    // Runs this model over buffer and guest over guestBuffer with the
    // guest's chunk steps (Guest::Steps) inside this model's loop: the same
    // samples and meters as each model's process. Buffers of different
    // shapes run one after the other. The model's source instantiates it
    // for each guest.
    template <typename Guest>
    void processTogether (Guest& guest, juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& guestBuffer);

    // The same with two guests inside this model's loop; a guest whose
    // buffer differs in shape from buffer runs alone.
    template <typename Guest, typename OtherGuest>
    void processTogether (Guest& guest, OtherGuest& otherGuest, juce::AudioBuffer<float>& buffer,
                          juce::AudioBuffer<float>& guestBuffer, juce::AudioBuffer<float>& otherGuestBuffer);

    // The same with three guests; if any guest's buffer differs in shape,
    // the third runs alone and the first two as above.
    template <typename Guest, typename SecondGuest, typename ThirdGuest>
    void processTogether (Guest& guest, SecondGuest& secondGuest, ThirdGuest& thirdGuest,
                          juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& guestBuffer,
                          juce::AudioBuffer<float>& secondGuestBuffer, juce::AudioBuffer<float>& thirdGuestBuffer);

protected:
    // The two channels' filters as one Channel<StereoFrame>: the left in
    // lane 0, the right in lane 1.
    template <template <typename> class Channel>
    KESTRUNE_LOOP_INLINE static auto loadLanes (const std::array<Channel<float>, 2>& channels) noexcept;

    // A mono chain leaves the right channel's filters as they were.
    template <int NumChannels, typename Lanes, template <typename> class Channel>
    KESTRUNE_LOOP_INLINE static void storeLanes (const Lanes& lanes, std::array<Channel<float>, 2>& channels) noexcept;

    // Gains are computed for a chunk of samples first, then applied per
    // channel, which keeps the filter memories in registers.
    static constexpr int kChunk = 64;

    // The channel in the second lane of a loop's frames: a mono chain runs
    // its one channel in both lanes and stores the first.
    template <int NumChannels>
    static float* secondLane (float* left, float* right) noexcept
    {
        return NumChannels == 2 ? right : left;
    }
};

} // namespace kestrune
