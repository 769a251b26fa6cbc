#pragma once

#include "models/LinkedModel.h"
#include "models/MathPolicy.h"
#include "models/simd/InstructionSet.h"
#include "models/simd/StereoFrame.h"

#include <juce_audio_basics/juce_audio_basics.h>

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
