#pragma once

#include "core/DeHarsh.h"
#include "core/HalfBandOversampler.h"
#include "core/LevelMatch.h"
#include "core/ProcessorParameters.h"
#include "core/StateChunk.h"
#include "models/Biquad.h"
#include "models/CompressorBase.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace kestrune
{

// The audio processor: owns the parameters, the seven compressor models, the
// oversampler and every piece of signal-processing state of the audio path.
class KestruneProcessor final : public juce::AudioProcessor
{
public:
    static constexpr int kNumSlots = 7;

    // Two first-order sections whose slope and presence are faded.
    struct CutFilter
    {
        Biquad first, second;
        float stageBlend = 1.0f;
        float wetBlend = 1.0f;

        // stageBlend fades from one section (6 dB/octave) to two (12 dB/octave),
        // wetBlend from the unfiltered to the filtered signal.
        float process (float x) noexcept
        {
            const float a = first.process (x);
            const float b = second.process (a);
            const float m = a + stageBlend * (b - a);
            return x + wetBlend * (m - x);
        }
    };

    using SlotMatch = LevelMatch::SlotMatch;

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

    void resetState();
    void resetSmoothers (double hostRate);
    float slotTargets (std::array<float, kNumSlots>& targets, std::array<bool, kNumSlots>& active) const;
    void resetLevelMatch();

    int getLatency() const noexcept { return latency; }
    double getProcessingRate() const noexcept { return osRate; }

    std::array<std::unique_ptr<CompressorBase>, kNumSlots> compressors;

private:
    void processInner (float* const* channels, int numChannels, int numSamples, double rate);
    void refreshCutFilters (double rate);
    // The decorrelation compensation alone, from K-weighted slot outputs in
    // slotBuffer and weights in slotAuxBuffer (LevelMatch::compensate); the
    // block path runs it inside LevelMatch's pass and leaves slotBuffer alone.
    void compensateDecorrelation (float* const* channels, int numChannels, int numSamples);

    juce::AudioBuffer<float> preBuffer;
    juce::AudioBuffer<float> filteredBuffer;
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> slotBuffer;
    juce::AudioBuffer<float> slotAuxBuffer;
    std::vector<float> scratchA;
    std::vector<float> scratchB;
    int maxBlock = 0;

    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    Smoother preGainSmoother;
    Smoother outputGainSmoother;
    Smoother passThroughSmoother;
    Smoother mixSmoother;
    std::array<Smoother, kNumSlots> trimSmoothers;
    std::array<Smoother, kNumSlots> blendSmoothers;

    std::array<Biquad, 4> inputKWeight; // shelf left, high-pass left, shelf right, high-pass right
    float refLoudness = 0.0f;
    float refEnvFast = 0.0f;
    float refEnvSlow = 0.0f;
    float refSpeed = 1.0f;
    LevelMatch levelMatch;
    std::array<float, 4> matchCoeffs{};
    int controlCounter = 0;

public:
    // Written by the editor, read by the audio thread.
    std::array<std::atomic<bool>, kNumSlots> solo{};

private:
    juce::AudioBuffer<float> dryDelayBuffer;
    int latency = 0;
    int dryDelayPos = 0;

    std::array<CutFilter, 2> preHpf, preLpf, postHpf, postLpf;
    DeHarsh deharsh;

public:
    // Peak cut per DeHarsh band: raised by the audio thread, taken by the editor.
    std::array<std::atomic<float>, 2> deharshMeter{};

private:
    std::array<float, 4> lastFilterHz{}; // pre high-pass, pre low-pass, post high-pass, post low-pass
    std::array<Biquad, 2> lowShelfFixed;
    std::array<Biquad, 2> lowBandLpf;
    std::array<Biquad, 2> lowShelfDynamic;
    float lowEnv = 0.0f;
    float lowShelfGainDb = 0.0f;
    float lowShelfAppliedDb = 0.0f;
    std::array<float, 2> lowEnvCoeff{};
    float lowGainCoeff = 0.0f;

    HalfBandOversampler oversampler;
    bool useOversampling = false;
    double osRate = 44100.0;

public:
    juce::AudioProcessorValueTreeState apvts;

private:
    ProcessorParameters params;

    friend struct ProcessorProbe; // white-box access for the audio-path tests

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestruneProcessor)
};

} // namespace kestrune

// The plug-in factory hook the framework's wrappers call.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
