#include "core/KestruneProcessor.h"

#include "core/BuildInfo.h"
#include "models/DistressorCompressor.h"
#include "models/Fairchild670Compressor.h"
#include "models/FilterDesign.h"
#include "models/LA2ACompressor.h"
#include "models/LA4Compressor.h"
#include "models/ModelTable.h"
#include "models/SSLMicPreCompressor.h"
#include "models/Spanky1176Compressor.h"
#include "models/VSC3Compressor.h"

#include "core/StateChunk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace kestrune
{

KestruneProcessor::KestruneProcessor() :
    juce::AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    apvts (*this, nullptr, "Parameters", createParameters()), params (apvts)
{
    for (int k = 0; k < kNumSlots; ++k)
        compressors[(size_t)k] = ModelTable::make (k);
}

KestruneProcessor::~KestruneProcessor() = default;

//==============================================================================
// Identity

const juce::String KestruneProcessor::getName() const
{
    return kProductName;
}
double KestruneProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool KestruneProcessor::acceptsMidi() const
{
    return false;
}
bool KestruneProcessor::producesMidi() const
{
    return false;
}
bool KestruneProcessor::isMidiEffect() const
{
    return false;
}
bool KestruneProcessor::hasEditor() const
{
    return true;
}
int KestruneProcessor::getNumPrograms()
{
    return 1;
}
int KestruneProcessor::getCurrentProgram()
{
    return 0;
}
void KestruneProcessor::setCurrentProgram (int) {}
const juce::String KestruneProcessor::getProgramName (int)
{
    return {};
}
void KestruneProcessor::changeProgramName (int, const juce::String&) {}

bool KestruneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in.isDisabled() || in != out)
        return false;

    return in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
}

//==============================================================================
// Parameters

juce::AudioProcessorValueTreeState::ParameterLayout KestruneProcessor::createParameters()
{
    return ProcessorParameters::createLayout();
}

//==============================================================================
// Lifecycle

namespace
{
// Gain factor of a parameter in dB: 10^(dB/20) above −100 dB, else 0.
float parameterGain (float dB) noexcept
{
    return juce::Decibels::decibelsToGain (dB);
}

// 1 − e^(−1/(T·rate)): the per-sample step of a one-pole follower with time constant T.
float followerCoeff (double seconds, double rate)
{
    return (float)(1.0 - std::exp (-1.0 / (seconds * rate)));
}

void snap (juce::SmoothedValue<float>& smoother, double rate, float value)
{
    smoother.reset (rate, 0.02);
    smoother.setCurrentAndTargetValue (value);
}
} // namespace

void KestruneProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    useOversampling = sampleRate <= 50000.0;
    osRate = useOversampling ? 2.0 * sampleRate : sampleRate;
    maxBlock = samplesPerBlock >= 17 ? samplesPerBlock : 16;

    if (useOversampling)
        oversampler.prepare (maxBlock);

    const int processingBlock = useOversampling ? 2 * maxBlock : maxBlock;
    preBuffer.setSize (2 * kNumSlots, processingBlock);
    filteredBuffer.setSize (2, processingBlock);
    dryBuffer.setSize (2, maxBlock);
    slotBuffer.setSize (2 * kNumSlots, processingBlock);
    slotAuxBuffer.setSize (kNumSlots, processingBlock);
    scratchA.assign ((size_t)processingBlock, 0.0f);
    scratchB.assign ((size_t)processingBlock, 0.0f);

    for (auto& compressor : compressors)
        compressor->prepare (osRate, processingBlock);

    resetSmoothers (sampleRate);
    lastFilterHz.fill (-1.0f);

    lowShelfFixed[0] = lowShelfFixed[1] = designLowShelf (osRate, 80.0, 2.0, 0.7);
    lowBandLpf[0] = lowBandLpf[1] = designLowPass (osRate, 80.0, 0.7071);
    lowEnvCoeff = {followerCoeff (0.01, osRate), followerCoeff (0.15, osRate)};
    lowGainCoeff = followerCoeff (0.08, osRate);

    const auto shelf = designHighShelf (osRate, 1682.0, 4.0, 0.7071);
    const auto highPass = designHighPass (osRate, 38.1, 0.5);
    const auto setKWeighting = [&] (std::array<Biquad, 4>& sections) { sections = {shelf, highPass, shelf, highPass}; };
    setKWeighting (inputKWeight);
    levelMatch.prepare (osRate);

    matchCoeffs = {followerCoeff (3.0, osRate), followerCoeff (0.7, osRate), followerCoeff (0.3, osRate),
                   followerCoeff (0.03, osRate)};

    latency = useOversampling ? juce::roundToInt (oversampler.getLatencyInSamples()) : 0;
    dryDelayBuffer.setSize (2, std::max (1, latency));
    dryDelayBuffer.clear();

    deharsh.prepare (sampleRate);

    resetState();
    resetLevelMatch();
    setLatencySamples (latency);
}

void KestruneProcessor::releaseResources() {}

void KestruneProcessor::reset()
{
    resetState();
    const double rate = getSampleRate();
    resetSmoothers (rate > 0.0 ? rate : 44100.0);
}

void KestruneProcessor::resetState()
{
    for (auto& compressor : compressors)
        if (compressor != nullptr)
            compressor->reset();

    oversampler.reset();

    for (auto* pair : {&preHpf, &preLpf, &postHpf, &postLpf})
        for (auto& filter : *pair)
        {
            filter.first.clear();
            filter.second.clear();
        }

    for (auto& section : lowShelfFixed)
        section.clear();
    for (auto& section : lowBandLpf)
        section.clear();

    lowShelfDynamic[0] = lowShelfDynamic[1] = designLowShelf (osRate, 80.0, 0.0, 0.7);
    lowEnv = lowShelfGainDb = lowShelfAppliedDb = 0.0f;

    for (auto& section : inputKWeight)
        section.clear();
    levelMatch.reset();

    dryDelayBuffer.clear();
    dryDelayPos = 0;
    controlCounter = 0;

    deharsh.reset();
}

void KestruneProcessor::resetSmoothers (double hostRate)
{
    snap (preGainSmoother, osRate, parameterGain (params.preGain->load()));
    snap (outputGainSmoother, osRate, parameterGain (params.outputGain->load()));
    snap (mixSmoother, hostRate, params.mix->load());

    std::array<float, kNumSlots> targets{};
    std::array<bool, kNumSlots> active{};
    snap (passThroughSmoother, osRate, slotTargets (targets, active));

    for (size_t slot = 0; slot < (size_t)kNumSlots; ++slot)
    {
        snap (trimSmoothers[slot], osRate, parameterGain (params.slots[slot].trim->load()));
        snap (blendSmoothers[slot], osRate, targets[slot]);
    }
}

float KestruneProcessor::slotTargets (std::array<float, kNumSlots>& targets, std::array<bool, kNumSlots>& active) const
{
    bool anySolo = false;
    for (const auto& flag : solo)
        anySolo = anySolo || flag.load();

    float sum = 0.0f;
    for (size_t k = 0; k < (size_t)kNumSlots; ++k)
    {
        active[k] = params.slots[k].enable->load() > 0.5f && (!anySolo || solo[k].load());
        if (active[k])
            sum += params.slots[k].blend->load();
    }

    if (sum > 1e-6f)
    {
        for (size_t k = 0; k < (size_t)kNumSlots; ++k)
            targets[k] = active[k] ? params.slots[k].blend->load() / sum : 0.0f;
        return 0.0f;
    }

    targets.fill (0.0f);
    return 1.0f;
}

void KestruneProcessor::resetLevelMatch()
{
    // An energy of 3e-8 per channel (about −75 dB) seeds every tracker.
    const float seed = getTotalNumInputChannels() >= 2 ? 6e-8f : 3e-8f;
    refLoudness = refEnvFast = refEnvSlow = seed;
    refSpeed = 1.0f;

    std::array<float, kNumSlots> makeupGains{};
    for (size_t k = 0; k < (size_t)kNumSlots; ++k)
        makeupGains[k] = parameterGain (compressors[k]->getMakeupDb());
    levelMatch.seed (refLoudness, makeupGains);
}

//==============================================================================
// State

void KestruneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();

    if (const auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void KestruneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A host has no use for the answer: a refused chunk is ignored.
    loadState (data, sizeInBytes);
}

std::unique_ptr<juce::XmlElement> KestruneProcessor::readStateChunk (const void* data, int sizeInBytes)
{
    return StateChunk::read (data, sizeInBytes);
}

bool KestruneProcessor::loadState (const void* data, int sizeInBytes)
{
    const auto xml = StateChunk::read (data, sizeInBytes);
    if (xml == nullptr)
        return false;
    apvts.replaceState (StateChunk::sanitise (*xml, apvts));
    return true;
}

} // namespace kestrune

// The plug-in factory the framework's wrappers call.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new kestrune::KestruneProcessor();
}
