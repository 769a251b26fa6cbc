#include "core/KestruneProcessor.h"

#include "core/AudibleSlot.h"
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

#include "core/UntrustedXml.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace kestrune
{

namespace
{
// A state value as a decimal number (sign, digits with an optional point,
// an optional exponent; spaces around it allowed), or nothing for any other
// text: empty, words, hexadecimal, "inf", "nan". JUCE's own conversion reads
// such text as 0 or as its leading digits.
std::optional<float> numberIn (const juce::String& text)
{
    const auto trimmed = text.trim();
    auto p = trimmed.getCharPointer();
    const auto digits = [&p]
    {
        int n = 0;
        for (; juce::CharacterFunctions::isDigit (*p); ++p)
            ++n;
        return n;
    };

    if (*p == '+' || *p == '-')
        ++p;
    int mantissaDigits = digits();
    if (*p == '.')
    {
        ++p;
        mantissaDigits += digits();
    }
    if (mantissaDigits == 0)
        return std::nullopt;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (digits() == 0)
            return std::nullopt;
    }
    if (!p.isEmpty())
        return std::nullopt;
    return (float)trimmed.getDoubleValue();
}
} // namespace

KestruneProcessor::KestruneProcessor() :
    juce::AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    apvts (*this, nullptr, "Parameters", createParameters())
{
    for (int k = 0; k < kNumSlots; ++k)
        compressors[(size_t)k] = ModelTable::make (k);

    for (int i = 0; i < kNumSlots; ++i)
    {
        const auto prefix = "slot" + juce::String (i) + "_";
        auto& p = slotParams[(size_t)i];
        p.enable = apvts.getRawParameterValue (prefix + "enabled");
        p.blend = apvts.getRawParameterValue (prefix + "blend");
        p.trim = apvts.getRawParameterValue (prefix + "trim");
    }

    preGainParam = apvts.getRawParameterValue ("pre_gain");
    outputGainParam = apvts.getRawParameterValue ("output_gain");
    attackMultParam = apvts.getRawParameterValue ("attack_mult");
    releaseMultParam = apvts.getRawParameterValue ("release_mult");
    preHpfParam = apvts.getRawParameterValue ("pre_hpf");
    preLpfParam = apvts.getRawParameterValue ("pre_lpf");
    postHpfParam = apvts.getRawParameterValue ("post_hpf");
    postLpfParam = apvts.getRawParameterValue ("post_lpf");
    mixParam = apvts.getRawParameterValue ("mix");
    deharshParam = apvts.getRawParameterValue ("deharsh");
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
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    const auto addFloat = [&layout] (const juce::String& id, const juce::String& name, float min, float max, float step,
                                     float skew, float def)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID{id, 1}, name, juce::NormalisableRange<float> (min, max, step, skew), def));
    };

    for (int i = 0; i < kNumSlots; ++i)
    {
        const auto id = juce::String ("slot") + juce::String (i) + juce::String ("_");
        const auto name = juce::String ("Slot ") + juce::String (i + 1);
        layout.add (
            std::make_unique<juce::AudioParameterBool> (juce::ParameterID{id + "enabled", 1}, name + " Enable", true));
        addFloat (id + "blend", name + " Blend", 0.0f, 1.0f, 0.01f, 1.0f, 1.0f);
        addFloat (id + "trim", name + " Trim", -18.0f, 18.0f, 0.1f, 1.0f, 0.0f);
    }

    addFloat ("output_gain", "Output Gain", -18.0f, 18.0f, 0.1f, 1.0f, 0.0f);
    addFloat ("pre_gain", "Pre Gain", -18.0f, 18.0f, 0.1f, 1.0f, 0.0f);
    addFloat ("attack_mult", juce::CharPointer_UTF8 ("Attack \xc3\x97"), 0.25f, 4.0f, 0.01f, 0.5f, 1.0f);
    addFloat ("release_mult", juce::CharPointer_UTF8 ("Release \xc3\x97"), 0.25f, 4.0f, 0.01f, 0.5f, 1.0f);
    addFloat ("pre_hpf", "Pre HPF", 20.0f, 500.0f, 1.0f, 0.4f, 20.0f);
    addFloat ("pre_lpf", "Pre LPF", 2000.0f, 20000.0f, 10.0f, 0.4f, 20000.0f);
    addFloat ("post_hpf", "Post HPF", 20.0f, 500.0f, 1.0f, 0.4f, 20.0f);
    addFloat ("post_lpf", "Post LPF", 2000.0f, 20000.0f, 10.0f, 0.4f, 20000.0f);
    addFloat ("mix", "Mix", 0.0f, 1.0f, 0.01f, 1.0f, 1.0f);
    addFloat ("deharsh", "DeHarsh", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f);

    return layout;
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
    snap (preGainSmoother, osRate, parameterGain (preGainParam->load()));
    snap (outputGainSmoother, osRate, parameterGain (outputGainParam->load()));
    snap (mixSmoother, hostRate, mixParam->load());

    std::array<float, kNumSlots> targets{};
    std::array<bool, kNumSlots> active{};
    snap (passThroughSmoother, osRate, slotTargets (targets, active));

    for (size_t slot = 0; slot < (size_t)kNumSlots; ++slot)
    {
        snap (trimSmoothers[slot], osRate, parameterGain (slotParams[slot].trim->load()));
        snap (blendSmoothers[slot], osRate, targets[slot]);
    }
}

float KestruneProcessor::slotTargets (std::array<float, kNumSlots>& targets, std::array<bool, kNumSlots>& active) const
{
    const bool anySolo = AudibleSlot::anySoloed (solo);

    float sum = 0.0f;
    for (size_t k = 0; k < (size_t)kNumSlots; ++k)
    {
        active[k] = AudibleSlot::isAudible (slotParams[k].enable->load() > 0.5f, solo[k].load(), anySolo);
        if (active[k])
            sum += slotParams[k].blend->load();
    }

    if (sum > 1e-6f)
    {
        for (size_t k = 0; k < (size_t)kNumSlots; ++k)
            targets[k] = active[k] ? slotParams[k].blend->load() / sum : 0.0f;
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
    // The layout getXmlFromBinary reads: the magic number, a length, then
    // the text, of which the smaller of that length and the rest is read.
    constexpr uint32_t magic = 0x21324356; // "VC2!"
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > kMaxStateBytes)
        return nullptr;
    const auto* bytes = static_cast<const char*> (data);
    const auto claimed = (int)juce::ByteOrder::littleEndianInt (bytes + 4);
    if (juce::ByteOrder::littleEndianInt (bytes) != magic || claimed <= 0)
        return nullptr;

    // JUCE's text ends at the first zero byte (the one that closes a chunk
    // written by copyXmlToBinary, when the length counts it).
    const auto* text = bytes + 8;
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, (size_t)std::min (claimed, sizeInBytes - 8)));
    const auto length = zero != nullptr ? (size_t)(zero - text) : (size_t)std::min (claimed, sizeInBytes - 8);

    if (!UntrustedXml::isValidUtf8 (text, length) || !UntrustedXml::hasPlainShape (text, length, kMaxStateDepth))
        return nullptr;

    auto xml = juce::parseXML (juce::String::fromUTF8 (text, (int)length));
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase ("Parameters"))
        return nullptr;
    return xml;
}

bool KestruneProcessor::loadState (const void* data, int sizeInBytes)
{
    const auto xml = readStateChunk (data, sizeInBytes);
    if (xml == nullptr)
        return false;

    // The loaded tree is rebuilt with exactly one PARAM child per parameter,
    // in the tree state's own order, matched by id (the first one wins),
    // holding the value the parameter will take: a missing or unreadable value
    // is the default, one outside the range is clamped and snapped. Duplicate
    // or unknown children, stray attributes and a root tag that differs only
    // in case thus never leave a parameter and the tree that the next save
    // writes apart.
    juce::ValueTree loaded (apvts.state.getType());
    for (const auto& current : apvts.state)
        if (auto* ranged = apvts.getParameter (current.getProperty ("id").toString()))
        {
            const auto& id = ranged->getParameterID();
            float value = ranged->convertFrom0to1 (ranged->getDefaultValue());
            for (auto* element : xml->getChildWithTagNameIterator ("PARAM"))
                if (element->getStringAttribute ("id") == id)
                {
                    if (const auto stored = numberIn (element->getStringAttribute ("value")))
                        value = ranged->convertFrom0to1 (ranged->convertTo0to1 (*stored));
                    break;
                }

            juce::ValueTree child ("PARAM");
            child.setProperty ("id", id, nullptr);
            child.setProperty ("value", (double)value, nullptr);
            loaded.appendChild (child, nullptr);
        }
    apvts.replaceState (loaded);
    return true;
}

} // namespace kestrune
