#pragma once

#include "models/LinkedModel.h"
#include "models/MathPolicy.h"
#include "models/simd/InstructionSet.h"
#include "models/simd/StereoFrame.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>
#include <tuple>
#include <utility>

namespace kestrune
{

// The models' loops are private; this is the one way in.
struct LoopAccess
{
    template <typename Math, int NumChannels, typename Model>
    KESTRUNE_LOOP_INLINE static float run (Model& model, float* left, float* right, int numSamples) noexcept
    {
        return model.template run<Math, NumChannels> (left, right, numSamples);
    }

    template <typename Math, int NumChannels, typename Model, typename Companion>
    KESTRUNE_LOOP_INLINE static float runWith (Model& model, float* left, float* right, int numSamples,
                                               Companion& companion) noexcept
    {
        return model.template run<Math, NumChannels> (left, right, numSamples, companion);
    }

    template <typename Model>
    static void clearState (Model& model) noexcept
    {
        model.clearState();
    }
};

// The AVX2 and AVX-512 builds of a model's loop: the loop is always inlined,
// so its body is compiled here for each.
template <typename Math, int NumChannels, typename Model>
KESTRUNE_AVX2_TARGET float runAvx2 (Model& model, float* left, float* right, int numSamples) noexcept
{
    return LoopAccess::run<Math, NumChannels> (model, left, right, numSamples);
}

template <typename Math, int NumChannels, typename Model>
KESTRUNE_AVX512_TARGET float runAvx512 (Model& model, float* left, float* right, int numSamples) noexcept
{
    return LoopAccess::run<Math, NumChannels> (model, left, right, numSamples);
}

template <typename Math, int NumChannels, typename Model>
float runLoop (Model& model, float* left, float* right, int numSamples) noexcept
{
    switch (InstructionSet::chosen())
    {
    case InstructionSet::Loops::avx512:
        return runAvx512<Math, NumChannels> (model, left, right, numSamples);
    case InstructionSet::Loops::avx2:
        return runAvx2<Math, NumChannels> (model, left, right, numSamples);
    case InstructionSet::Loops::baseline:
        break;
    }
    return LoopAccess::run<Math, NumChannels> (model, left, right, numSamples);
}

// Runs a model's stereo-linked sample loop over a buffer in place, with the
// per-sample functions of Math, and publishes the loop's largest gain
// reduction. The loop is model.run<Math, 1 or 2> (left, right, numSamples),
// with right null for a mono buffer, which never reaches the second
// channel's state; it returns the reduction in dB. A buffer without samples
// changes nothing and publishes 0.
template <typename Math, typename Model>
void processLinkedBlock (Model& model, juce::AudioBuffer<float>& buffer)
{
    const juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    float largest = 0.0f;

    if (numSamples > 0 && numChannels > 0)
    {
        float* const left = buffer.getWritePointer (0);
        largest = numChannels >= 2 ? runLoop<Math, 2> (model, left, buffer.getWritePointer (1), numSamples)
                                   : runLoop<Math, 1> (model, left, nullptr, numSamples);
    }

    model.meterGrDb.store (largest, std::memory_order_relaxed);
}

// A loop written as chunk steps (see NoCompanion) run on its own: the
// steps' largest reduction in dB.
template <typename Steps>
KESTRUNE_LOOP_INLINE float runChunks (Steps& steps, int numSamples) noexcept
{
    for (int start = 0; start < numSamples; start += Steps::kChunk)
    {
        const int n = std::min (Steps::kChunk, numSamples - start);
        steps.before (start, n);
        for (int i = 0; i < n; ++i)
            steps.step (i);
        steps.after (start, n);
    }
    return steps.finish();
}

// The host's loop over io[0], io[1] with the guest's steps over io[2],
// io[3] inside it (io[1] and io[3] null in mono); the host's largest
// reduction, and the guest's in guestLargest.
template <typename Math, int NumChannels, typename Host, typename Guest>
KESTRUNE_LOOP_INLINE float runPair (Host& host, Guest& guest, float* const* io, int numSamples,
                                    float& guestLargest) noexcept
{
    // Every model's loop has LinkedModel's chunks, so the host calls the
    // steps on chunks of their own size.
    typename Guest::template Steps<Math, NumChannels> steps (guest, io[2], io[3]);
    const float largest = LoopAccess::runWith<Math, NumChannels> (host, io[0], io[1], numSamples, steps);
    guestLargest = steps.finish();
    return largest;
}

template <typename Math, int NumChannels, typename Host, typename Guest>
KESTRUNE_AVX2_TARGET float runPairAvx2 (Host& host, Guest& guest, float* const* io, int numSamples,
                                        float& guestLargest) noexcept
{
    return runPair<Math, NumChannels> (host, guest, io, numSamples, guestLargest);
}

template <typename Math, int NumChannels, typename Host, typename Guest>
KESTRUNE_AVX512_TARGET float runPairAvx512 (Host& host, Guest& guest, float* const* io, int numSamples,
                                            float& guestLargest) noexcept
{
    return runPair<Math, NumChannels> (host, guest, io, numSamples, guestLargest);
}

template <typename Math, int NumChannels, typename Host, typename Guest>
float runPairLoop (Host& host, Guest& guest, float* const* io, int numSamples, float& guestLargest) noexcept
{
    switch (InstructionSet::chosen())
    {
    case InstructionSet::Loops::avx512:
        return runPairAvx512<Math, NumChannels> (host, guest, io, numSamples, guestLargest);
    case InstructionSet::Loops::avx2:
        return runPairAvx2<Math, NumChannels> (host, guest, io, numSamples, guestLargest);
    case InstructionSet::Loops::baseline:
        break;
    }
    return runPair<Math, NumChannels> (host, guest, io, numSamples, guestLargest);
}

template <typename Model>
template <typename Guest>
void LinkedModel<Model>::processTogether (Guest& guest, juce::AudioBuffer<float>& buffer,
                                          juce::AudioBuffer<float>& guestBuffer)
{
    const int numSamples = buffer.getNumSamples();
    const bool stereo = buffer.getNumChannels() >= 2;
    if (numSamples == 0 || buffer.getNumChannels() == 0 || guestBuffer.getNumChannels() == 0 ||
        guestBuffer.getNumSamples() != numSamples || (guestBuffer.getNumChannels() >= 2) != stereo)
    {
        process (buffer);
        static_cast<CompressorBase&> (guest).process (guestBuffer);
        return;
    }

    const juce::ScopedNoDenormals noDenormals;
    float* const io[4] = {buffer.getWritePointer (0), stereo ? buffer.getWritePointer (1) : nullptr,
                          guestBuffer.getWritePointer (0), stereo ? guestBuffer.getWritePointer (1) : nullptr};
    float guestLargest = 0.0f;
    const float largest =
        stereo ? runPairLoop<FastMath, 2> (static_cast<Model&> (*this), guest, io, numSamples, guestLargest)
               : runPairLoop<FastMath, 1> (static_cast<Model&> (*this), guest, io, numSamples, guestLargest);
    meterGrDb.store (largest, std::memory_order_relaxed);
    guest.meterGrDb.store (guestLargest, std::memory_order_relaxed);
}

template <typename Model>
void LinkedModel<Model>::process (juce::AudioBuffer<float>& buffer)
{
    processLinkedBlock<FastMath> (static_cast<Model&> (*this), buffer);
}

template <typename Model>
void LinkedModel<Model>::processReference (juce::AudioBuffer<float>& buffer)
{
    processLinkedBlock<ExactMath> (static_cast<Model&> (*this), buffer);
}

template <typename Model>
void LinkedModel<Model>::reset()
{
    LoopAccess::clearState (static_cast<Model&> (*this));
    meterGrDb.store (0.0f, std::memory_order_relaxed);
}

template <typename Model>
template <template <typename> class Channel>
KESTRUNE_LOOP_INLINE auto LinkedModel<Model>::loadLanes (const std::array<Channel<float>, 2>& channels) noexcept
{
    Channel<StereoFrame> lanes;
    std::apply (
        [&] (auto&... lane)
        {
            std::apply (
                [&] (const auto&... left) {
                    std::apply ([&] (const auto&... right) { (lane.load (left, right), ...); },
                                Channel<float>::members (channels[1]));
                },
                Channel<float>::members (channels[0]));
        },
        Channel<StereoFrame>::members (lanes));
    return lanes;
}

template <typename Model>
template <int NumChannels, typename Lanes, template <typename> class Channel>
KESTRUNE_LOOP_INLINE void LinkedModel<Model>::storeLanes (const Lanes& lanes,
                                                          std::array<Channel<float>, 2>& channels) noexcept
{
    std::apply (
        [&] (const auto&... lane)
        {
            std::apply (
                [&] (auto&... left)
                {
                    std::apply ([&] (auto&... right) { (lane.template store<NumChannels> (left, right), ...); },
                                Channel<float>::members (channels[1]));
                },
                Channel<float>::members (channels[0]));
        },
        Lanes::members (lanes));
}

} // namespace kestrune
