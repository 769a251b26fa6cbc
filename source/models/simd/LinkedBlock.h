#pragma once

#include "models/LinkedModel.h"
#include "models/MathPolicy.h"
#include "models/simd/InstructionSet.h"
#include "models/simd/StereoFrame.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <tuple>
#include <type_traits>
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

// The Math of the AVX-512 build of a loop, the same functions: its
// 32 vector registers hold the state of more chains in one loop than the
// 16 of the other builds, so steps may run more of their recurrences beside
// the host's chain there (kManyRegisters<Math>) without their memories
// going to the stack.
template <typename Math>
struct ManyRegisters : Math
{
};

template <typename Math>
constexpr bool kManyRegisters = false;

template <typename Math>
constexpr bool kManyRegisters<ManyRegisters<Math>> = true;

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
    return LoopAccess::run<ManyRegisters<Math>, NumChannels> (model, left, right, numSamples);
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

// Steps may hand their per-sample step to a loop as an object, stepLoop(),
// holding copies of the step's state (which the compiler keeps in
// registers, where members reached through the steps share an object with
// the chunk's arrays and go to memory every sample), called with each
// sample's index, whose done() puts the state back. Steps without one are
// called through step (i).
template <typename Steps, typename = void>
struct HasStepLoop : std::false_type
{
};

template <typename Steps>
struct HasStepLoop<Steps, std::void_t<decltype (std::declval<Steps&>().stepLoop())>> : std::true_type
{
};

template <typename Steps>
struct StepThrough
{
    KESTRUNE_LOOP_INLINE void operator() (int i) noexcept { steps.step (i); }
    KESTRUNE_LOOP_INLINE void done() noexcept {}

    Steps& steps;
};

template <typename Steps>
KESTRUNE_LOOP_INLINE auto stepLoopOf (Steps& steps) noexcept
{
    if constexpr (HasStepLoop<Steps>::value)
        return steps.stepLoop();
    else
        return StepThrough<Steps>{steps};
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
        auto loop = stepLoopOf (steps);
        for (int i = 0; i < n; ++i)
            loop (i);
        loop.done();
        steps.after (start, n);
    }
    return steps.finish();
}

// The largest of `largest` and x[0..n), the value std::max (largest, x[i])
// taken in order gives, for a start of +0 or above: eight running maxima
// instead of one chain of n dependent steps. A running maximum only ever
// takes a value greater than its own, so it never becomes NaN or -0, the
// result is the greatest value of the set whatever the order, and NaNs are
// passed over as in order.
KESTRUNE_LOOP_INLINE float runningLargest (float largest, const float* x, int n) noexcept
{
    constexpr int kLanes = 8;
    float lanes[kLanes];
    for (int k = 0; k < kLanes; ++k)
        lanes[k] = largest;
    int i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int k = 0; k < kLanes; ++k)
            lanes[k] = std::max (lanes[k], x[i + k]);
    for (; i < n; ++i)
        lanes[0] = std::max (lanes[0], x[i]);
    for (int k = 1; k < kLanes; ++k)
        lanes[0] = std::max (lanes[0], lanes[k]);
    return lanes[0];
}

// A loop's steps may split the end of a chunk into phases, so that a host
// running several guests can step their serial recurrences side by side
// instead of one after the other. Such steps declare kAfterPhases = K and
// provide afterChunk<P> (start, n) for P = 0..K, the work over the whole
// chunk, and samplePhase<P>() for P below K, the recurrence that runs one
// sample at a time between afterChunk<P> and afterChunk<P + 1>: an object
// holding copies of the recurrence's state (which the compiler keeps in
// registers, where members reached through the steps would stay in memory),
// called with each sample's index, whose done() puts the state back. Their
// after (start, n) is runAfterPhases. Steps without phases do all their
// work in after.
template <typename Steps, typename = void>
struct AfterPhases
{
    static constexpr int value = 0;
};

template <typename Steps>
struct AfterPhases<Steps, std::void_t<decltype (Steps::kAfterPhases)>>
{
    static constexpr int value = Steps::kAfterPhases;
};

// Phase P of a chunk's end for steps with or without phases.
template <int P, typename Steps>
KESTRUNE_LOOP_INLINE void afterChunkPhase (Steps& steps, int start, int n) noexcept
{
    if constexpr (AfterPhases<Steps>::value == 0)
    {
        if constexpr (P == 0)
            steps.after (start, n);
    }
    else if constexpr (P <= AfterPhases<Steps>::value)
        steps.template afterChunk<P> (start, n);
}

// The recurrence of steps that have none in phase P.
struct NoSamplePhase
{
    KESTRUNE_LOOP_INLINE void operator() (int) noexcept {}
    KESTRUNE_LOOP_INLINE void done() noexcept {}
};

template <int P, typename Steps>
KESTRUNE_LOOP_INLINE auto samplePhaseOf (Steps& steps) noexcept
{
    if constexpr (P < AfterPhases<Steps>::value)
        return steps.template samplePhase<P>();
    else
        return NoSamplePhase{};
}

// The phases of one steps' chunk end, in order.
template <int P = 0, typename Steps>
KESTRUNE_LOOP_INLINE void runAfterPhases (Steps& steps, int start, int n) noexcept
{
    afterChunkPhase<P> (steps, start, n);
    if constexpr (P < AfterPhases<Steps>::value)
    {
        auto phase = samplePhaseOf<P> (steps);
        for (int i = 0; i < n; ++i)
            phase (i);
        phase.done();
        runAfterPhases<P + 1> (steps, start, n);
    }
}

// A guest's chunk steps over (left, right); steps that look ahead in the
// block's input also take its length.
template <typename Steps, typename Guest>
KESTRUNE_LOOP_INLINE Steps makeSteps (Guest& guest, float* left, float* right, int numSamples) noexcept
{
    if constexpr (std::is_constructible_v<Steps, Guest&, float*, float*, int>)
        return Steps (guest, left, right, numSamples);
    else
        return Steps (guest, left, right);
}

// The chunk steps of several guests as one companion: each of the host's
// calls goes to every guest in turn. Guest k runs over io[2k], io[2k + 1].
// The end of a chunk runs phase by phase: every guest's chunk work of a
// phase, then one loop stepping every guest's recurrence of that phase.
template <typename Math, int NumChannels, typename... Guests>
struct GuestSteps
{
    KESTRUNE_LOOP_INLINE GuestSteps (float* const*, int) noexcept {}
    KESTRUNE_LOOP_INLINE void before (int, int) noexcept {}
    KESTRUNE_LOOP_INLINE void step (int) noexcept {}
    KESTRUNE_LOOP_INLINE void after (int, int) noexcept {}
    // The samples [begin, end): every guest's step gathered before, then
    // the host's body.
    template <typename Body, typename... Loops>
    KESTRUNE_LOOP_INLINE void runSteps (int begin, int end, Body& body, Loops&... loops) noexcept
    {
        for (int i = begin; i < end; ++i)
        {
            (loops (i), ...);
            body (i);
        }
        (loops.done(), ...);
    }
    template <int P>
    KESTRUNE_LOOP_INLINE void afterChunk (int, int) noexcept
    {
    }
    // The loop over the recurrences gathered by the guests before.
    template <int P, typename... Phases>
    KESTRUNE_LOOP_INLINE void runSamplePhases (int n, Phases&... phases) noexcept
    {
        for (int i = 0; i < n; ++i)
            (phases (i), ...);
        (phases.done(), ...);
    }
    KESTRUNE_LOOP_INLINE void finish (float*) noexcept {}
    static constexpr int kPhases = 0;
};

template <typename Math, int NumChannels, typename Guest, typename... Rest>
struct GuestSteps<Math, NumChannels, Guest, Rest...>
{
    KESTRUNE_LOOP_INLINE GuestSteps (float* const* io, int numSamples, Guest& guest, Rest&... rest) noexcept :
        first (makeSteps<typename Guest::template Steps<Math, NumChannels>> (guest, io[0], io[1], numSamples)),
        others (io + 2, numSamples, rest...)
    {
    }

    KESTRUNE_LOOP_INLINE void before (int start, int n) noexcept
    {
        first.before (start, n);
        others.before (start, n);
    }

    KESTRUNE_LOOP_INLINE void step (int i) noexcept
    {
        first.step (i);
        others.step (i);
    }

    KESTRUNE_LOOP_INLINE void after (int start, int n) noexcept { runPhases (start, n); }

    // The host's samples [begin, end) with every guest's step, each guest's
    // step loop a local object of its own: body (i) after the guests' steps
    // of sample i, as with step (i) before the body.
    template <typename Body, typename... Loops>
    KESTRUNE_LOOP_INLINE void runSteps (int begin, int end, Body& body, Loops&... loops) noexcept
    {
        auto loop = stepLoopOf (first);
        others.runSteps (begin, end, body, loops..., loop);
    }

    template <int P>
    KESTRUNE_LOOP_INLINE void afterChunk (int start, int n) noexcept
    {
        afterChunkPhase<P> (first, start, n);
        others.template afterChunk<P> (start, n);
    }

    // Every guest's recurrence of phase P in one loop, each a local object
    // of its own.
    template <int P, typename... Phases>
    KESTRUNE_LOOP_INLINE void runSamplePhases (int n, Phases&... phases) noexcept
    {
        auto phase = samplePhaseOf<P> (first);
        others.template runSamplePhases<P> (n, phases..., phase);
    }

    template <int P = 0>
    KESTRUNE_LOOP_INLINE void runPhases (int start, int n) noexcept
    {
        afterChunk<P> (start, n);
        if constexpr (P < kPhases)
        {
            runSamplePhases<P> (n);
            runPhases<P + 1> (start, n);
        }
    }

    // Each guest's largest reduction in dB, in guest order.
    KESTRUNE_LOOP_INLINE void finish (float* largest) noexcept
    {
        largest[0] = first.finish();
        others.finish (largest + 1);
    }

    typename Guest::template Steps<Math, NumChannels> first;
    GuestSteps<Math, NumChannels, Rest...> others;
    static constexpr int kPhases = std::max (AfterPhases<typename Guest::template Steps<Math, NumChannels>>::value,
                                             GuestSteps<Math, NumChannels, Rest...>::kPhases);
};

// The host's loop over io[0], io[1] with the guests' steps over the pairs
// after them (the second of each pair null in mono); the host's largest
// reduction, and the guests' in guestLargest.
template <typename Math, int NumChannels, typename Host, typename... Guests>
KESTRUNE_LOOP_INLINE float runGroup (Host& host, float* const* io, int numSamples, float* guestLargest,
                                     Guests&... guests) noexcept
{
    // Every model's loop has LinkedModel's chunks, so the host calls the
    // steps on chunks of their own size.
    GuestSteps<Math, NumChannels, Guests...> steps (io + 2, numSamples, guests...);
    const float largest = LoopAccess::runWith<Math, NumChannels> (host, io[0], io[1], numSamples, steps);
    steps.finish (guestLargest);
    return largest;
}

template <typename Math, int NumChannels, typename Host, typename... Guests>
KESTRUNE_AVX2_TARGET float runGroupAvx2 (Host& host, float* const* io, int numSamples, float* guestLargest,
                                         Guests&... guests) noexcept
{
    return runGroup<Math, NumChannels> (host, io, numSamples, guestLargest, guests...);
}

template <typename Math, int NumChannels, typename Host, typename... Guests>
KESTRUNE_AVX512_TARGET float runGroupAvx512 (Host& host, float* const* io, int numSamples, float* guestLargest,
                                             Guests&... guests) noexcept
{
    return runGroup<ManyRegisters<Math>, NumChannels> (host, io, numSamples, guestLargest, guests...);
}

template <typename Math, int NumChannels, typename Host, typename... Guests>
float runGroupLoop (Host& host, float* const* io, int numSamples, float* guestLargest, Guests&... guests) noexcept
{
    switch (InstructionSet::chosen())
    {
    case InstructionSet::Loops::avx512:
        return runGroupAvx512<Math, NumChannels> (host, io, numSamples, guestLargest, guests...);
    case InstructionSet::Loops::avx2:
        return runGroupAvx2<Math, NumChannels> (host, io, numSamples, guestLargest, guests...);
    case InstructionSet::Loops::baseline:
        break;
    }
    return runGroup<Math, NumChannels> (host, io, numSamples, guestLargest, guests...);
}

// Whether a guest's buffer has the host's shape, so that it can run inside
// the host's loop.
inline bool sameShape (const juce::AudioBuffer<float>& host, const juce::AudioBuffer<float>& guest) noexcept
{
    return guest.getNumChannels() > 0 && guest.getNumSamples() == host.getNumSamples() &&
           (guest.getNumChannels() >= 2) == (host.getNumChannels() >= 2);
}

// The host's and the guests' loops in one, over buffers of one shape.
template <typename Host, typename... Guests>
void processGroup (Host& host, juce::AudioBuffer<float>& buffer,
                   std::pair<Guests&, juce::AudioBuffer<float>&>... guests)
{
    const juce::ScopedNoDenormals noDenormals;
    const bool stereo = buffer.getNumChannels() >= 2;
    const auto pointers = [stereo] (juce::AudioBuffer<float>& b) {
        return std::array<float*, 2>{b.getWritePointer (0), stereo ? b.getWritePointer (1) : nullptr};
    };
    std::array<float*, 2> pairs[] = {pointers (buffer), pointers (guests.second)...};
    float* io[2 * (1 + sizeof...(Guests))];
    for (size_t k = 0; k < std::size (pairs); ++k)
    {
        io[2 * k] = pairs[k][0];
        io[2 * k + 1] = pairs[k][1];
    }
    float guestLargest[sizeof...(Guests)];
    const int numSamples = buffer.getNumSamples();
    const float largest = stereo ? runGroupLoop<FastMath, 2> (host, io, numSamples, guestLargest, guests.first...)
                                 : runGroupLoop<FastMath, 1> (host, io, numSamples, guestLargest, guests.first...);
    host.meterGrDb.store (largest, std::memory_order_relaxed);
    size_t k = 0;
    ((guests.first.meterGrDb.store (guestLargest[k++], std::memory_order_relaxed)), ...);
}

template <typename Model>
template <typename Guest>
void LinkedModel<Model>::processTogether (Guest& guest, juce::AudioBuffer<float>& buffer,
                                          juce::AudioBuffer<float>& guestBuffer)
{
    if (buffer.getNumSamples() == 0 || buffer.getNumChannels() == 0 || !sameShape (buffer, guestBuffer))
    {
        process (buffer);
        static_cast<CompressorBase&> (guest).process (guestBuffer);
        return;
    }
    processGroup<Model, Guest> (static_cast<Model&> (*this), buffer, {guest, guestBuffer});
}

template <typename Model>
template <typename Guest, typename OtherGuest>
void LinkedModel<Model>::processTogether (Guest& guest, OtherGuest& otherGuest, juce::AudioBuffer<float>& buffer,
                                          juce::AudioBuffer<float>& guestBuffer,
                                          juce::AudioBuffer<float>& otherGuestBuffer)
{
    if (!sameShape (buffer, otherGuestBuffer))
    {
        processTogether (guest, buffer, guestBuffer);
        static_cast<CompressorBase&> (otherGuest).process (otherGuestBuffer);
        return;
    }
    if (buffer.getNumSamples() == 0 || buffer.getNumChannels() == 0 || !sameShape (buffer, guestBuffer))
    {
        static_cast<CompressorBase&> (guest).process (guestBuffer);
        processTogether (otherGuest, buffer, otherGuestBuffer);
        return;
    }
    processGroup<Model, Guest, OtherGuest> (static_cast<Model&> (*this), buffer, {guest, guestBuffer},
                                            {otherGuest, otherGuestBuffer});
}

template <typename Model>
template <typename Guest, typename SecondGuest, typename ThirdGuest>
void LinkedModel<Model>::processTogether (Guest& guest, SecondGuest& secondGuest, ThirdGuest& thirdGuest,
                                          juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& guestBuffer,
                                          juce::AudioBuffer<float>& secondGuestBuffer,
                                          juce::AudioBuffer<float>& thirdGuestBuffer)
{
    if (buffer.getNumSamples() == 0 || buffer.getNumChannels() == 0 || !sameShape (buffer, guestBuffer) ||
        !sameShape (buffer, secondGuestBuffer) || !sameShape (buffer, thirdGuestBuffer))
    {
        processTogether (guest, secondGuest, buffer, guestBuffer, secondGuestBuffer);
        static_cast<CompressorBase&> (thirdGuest).process (thirdGuestBuffer);
        return;
    }
    processGroup<Model, Guest, SecondGuest, ThirdGuest> (static_cast<Model&> (*this), buffer, {guest, guestBuffer},
                                                         {secondGuest, secondGuestBuffer},
                                                         {thirdGuest, thirdGuestBuffer});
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
