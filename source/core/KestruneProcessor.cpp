#include "core/KestruneProcessor.h"

#include "core/BuildInfo.h"
#include "models/DistressorCompressor.h"
#include "models/Fairchild670Compressor.h"
#include "models/LA2ACompressor.h"
#include "models/LA4Compressor.h"
#include "models/SSLMicPreCompressor.h"
#include "models/Spanky1176Compressor.h"
#include "models/VSC3Compressor.h"

namespace kestrune
{

KestruneProcessor::KestruneProcessor() :
    juce::AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    oversampling (2, 1, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false),
    apvts (*this, nullptr, "Parameters", createParameters())
{
    compressors[0] = std::make_unique<LA4Compressor>();
    compressors[1] = std::make_unique<VSC3Compressor>();
    compressors[2] = std::make_unique<DistressorCompressor>();
    compressors[3] = std::make_unique<Fairchild670Compressor>();
    compressors[4] = std::make_unique<SSLMicPreCompressor>();
    compressors[5] = std::make_unique<LA2ACompressor>();
    compressors[6] = std::make_unique<Spanky1176Compressor>();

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

void KestruneProcessor::prepareToPlay (double, int samplesPerBlock)
{
    maxBlock = samplesPerBlock >= 17 ? samplesPerBlock : 16;
}

void KestruneProcessor::releaseResources() {}

void KestruneProcessor::reset() {}

void KestruneProcessor::resetState() {}

void KestruneProcessor::resetSmoothers (double) {}

float KestruneProcessor::slotTargets (std::array<float, kNumSlots>& targets, std::array<bool, kNumSlots>& active) const
{
    targets.fill (0.0f);
    active.fill (false);
    return 1.0f;
}

void KestruneProcessor::resetLevelMatch() {}

void KestruneProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}

void KestruneProcessor::processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}

void KestruneProcessor::processInner (float* const*, int, int, double) {}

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
    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    // A root tag that differs only in case is accepted; the tree keeps the
    // tree state's own type so that later saves write the canonical root.
    juce::ValueTree loaded (apvts.state.getType());
    loaded.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);
    apvts.replaceState (loaded);

    // The parameters clamp out-of-range values; the tree is brought in line so
    // that the next save does not write back a value no parameter can hold.
    for (auto* param : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
        {
            auto child = apvts.state.getChildWithProperty ("id", ranged->getParameterID());
            const auto current = ranged->convertFrom0to1 (ranged->getValue());
            if (child.isValid() && (float)child.getProperty ("value") != current)
                child.setProperty ("value", current, nullptr);
        }
}

} // namespace kestrune

// The plug-in factory the framework's wrappers call.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new kestrune::KestruneProcessor();
}
