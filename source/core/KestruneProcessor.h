#pragma once

#include "core/DeHarsh.h"
#include "core/DryMix.h"
#include "core/HalfBandOversampler.h"
#include "core/InputStage.h"
#include "core/LevelMatch.h"
#include "core/OutputStage.h"
#include "core/ProcessorParameters.h"
#include "core/SlotBank.h"
#include "core/StateChunk.h"
#include "models/CompressorBase.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

namespace kestrune
{

// The audio processor: the parameters and the stages of the audio path, each
// a unit of its own with prepare / process / reset (see processBlock).
class KestruneProcessor final : public juce::AudioProcessor
{
public:
    static constexpr int kNumSlots = 7;

    KestruneProcessor();
    ~KestruneProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The state chunk's limits and its checks (StateChunk).
    static constexpr int kMaxStateBytes = StateChunk::kMaxBytes;
    static constexpr int kMaxStateDepth = StateChunk::kMaxDepth;

    // The parameter tree element a state chunk holds, or nullptr when
    // StateChunk::read refuses the chunk.
    static std::unique_ptr<juce::XmlElement> readStateChunk (const void* data, int sizeInBytes);

    // Loads a state chunk when readStateChunk accepts it, through
    // StateChunk::sanitise, and reports whether it did; a refused chunk
    // leaves every parameter as it was.
    bool loadState (const void* data, int sizeInBytes);
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameters();

    // Clears every stage's signal memory (not the ramps or the level match's trackers).
    void resetState();
    // Puts every ramp at its parameter's value; the mix ramps at the host rate.
    void resetSmoothers (double hostRate);
    // The slots' blend targets and which slots are audible (SlotBank::weights); returns the pass-through share.
    float slotTargets (std::array<float, kNumSlots>& targets, std::array<bool, kNumSlots>& active) const;
    // Seeds the reference loudness and every slot's tracker at about −75 dB.
    void resetLevelMatch();

    int getLatency() const noexcept { return latency; }

private:
    SlotBank slots;

public:
    // The seven models in slot order, owned by the slot bank.
    std::array<std::unique_ptr<CompressorBase>, kNumSlots>& compressors;

    // Written by the editor, read by the audio thread.
    std::array<std::atomic<bool>, kNumSlots> solo{};

    // Peak cut per DeHarsh band: raised by the audio thread, taken by the editor.
    std::array<std::atomic<float>, 2> deharshMeter{};

    juce::AudioProcessorValueTreeState apvts;

private:
    // One sub-block at the processing rate, in place: input stage, slots,
    // level match, output stage.
    void processWet (float* const* channels, int numChannels, int numSamples) noexcept;

    // The slots' weights from their parameters and the solo flags.
    SlotBank::Weights slotWeights() const noexcept;

    // Calls visit on every stage that holds signal memory.
    template <typename Visit>
    void forEachStage (Visit&& visit);

    ProcessorParameters params;
    DryMix dryMix;
    HalfBandOversampler oversampler;
    InputStage input;
    LevelMatch levelMatch;
    OutputStage output;
    DeHarsh deharsh;

    int maxBlock = 0; // the largest sub-block at the host rate
    bool useOversampling = false;
    double osRate = 44100.0; // the rate of the wet path
    int latency = 0;
    int controlCounter = 0; // the wet path's sample count modulo OutputStage::kControlCadence

    friend struct ProcessorProbe; // white-box access for the audio-path tests

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestruneProcessor)
};

} // namespace kestrune

// The plug-in factory hook the framework's wrappers call.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
