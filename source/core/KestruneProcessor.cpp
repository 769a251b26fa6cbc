/*
 * Sets the processor up around its audio path: it accepts bus layouts, picks the processing rate,
 * prepares and clears the stages, and saves and restores the parameters. prepareToPlay fixes the
 * rates, block sizes and latency first, then uses the same reset helpers that reset() calls later.
 * Those helpers read the current parameter values and solo flags, so ramps start where the
 * controls stand. Loading state goes through StateChunk before it reaches the parameter tree.
 */
#include "core/KestruneProcessor.h"

#include "core/BuildInfo.h"
#include "core/StateChunk.h"

namespace kestrune
{

KestruneProcessor::KestruneProcessor() :
    juce::AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    compressors (slots.models), apvts (*this, nullptr, "Parameters", createParameters()), params (apvts)
{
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
    // Some hosts cope badly with a count of zero, so one nameless program is reported and
    // switching to it does nothing.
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

    // With in equal to out, this leaves mono to mono and stereo to stereo; mono to stereo is
    // refused above.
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

template <typename Visit>
void KestruneProcessor::forEachStage (Visit&& visit)
{
    // visit is instantiated for each stage's own type, so every stage listed must offer the call
    // it makes. A new stage with signal memory belongs here too, or resetState leaves its old
    // signal in place.
    visit (dryMix);
    visit (oversampler);
    visit (input);
    visit (slots);
    visit (levelMatch);
    visit (output);
    visit (deharsh);
}

void KestruneProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // Rates up to and including 50 kHz run the wet path doubled: 44100 becomes 88200, while 96000
    // stays as it is.
    useOversampling = sampleRate <= 50000.0;
    osRate = useOversampling ? 2.0 * sampleRate : sampleRate;
    // The block size never drops below 16: a host announcing 0 or 8 gets 16, one announcing 512
    // gets 512.
    maxBlock = samplesPerBlock >= 17 ? samplesPerBlock : 16;

    if (useOversampling)
        oversampler.prepare (maxBlock);
    // Computed before dryMix.prepare, which takes it, and reported to the host below. The 119 and
    // 79 taps delay by 59 + 39 = 98 samples at the doubled rate, so 49 at the host's.
    latency = useOversampling ? juce::roundToInt (oversampler.getLatencyInSamples()) : 0;

    // Oversampling turns each host sample into two, so the wet stages need room for twice the
    // block. The dry mix and DeHarsh are prepared at the host's size or rate instead.
    const int processingBlock = useOversampling ? 2 * maxBlock : maxBlock;
    dryMix.prepare (maxBlock, latency);
    input.prepare (osRate, processingBlock);
    slots.prepare (osRate, processingBlock);
    levelMatch.prepare (osRate);
    output.prepare (osRate);
    deharsh.prepare (sampleRate);

    // Follows the prepare calls because the snaps use what they stored: InputStage::snap ramps at
    // the rate its prepare was given.
    resetSmoothers (sampleRate);
    resetState();
    resetLevelMatch();
    setLatencySamples (latency);
}

void KestruneProcessor::releaseResources() {}

void KestruneProcessor::reset()
{
    resetState();
    // The rate may still be 0 if the host resets before preparing, so a usable one stands in for
    // the mix ramp. The level match is not seeded again here.
    const double rate = getSampleRate();
    resetSmoothers (rate > 0.0 ? rate : 44100.0);
}

void KestruneProcessor::resetState()
{
    forEachStage ([] (auto& stage) { stage.reset(); });
    // Restarts the control cadence together with the cleared stages.
    controlCounter = 0;
}

void KestruneProcessor::resetSmoothers (double hostRate)
{
    const auto weights = slotWeights();
    std::array<float, kNumSlots> trimDb{};
    for (size_t k = 0; k < (size_t)kNumSlots; ++k)
        trimDb[k] = params.slots[k].trim->load();

    dryMix.mixRamp.snap (hostRate, params.mix->load());
    input.snap (params.preGain->load());
    slots.snap (trimDb, weights);
    output.snap (params.outputGain->load(), weights.passThrough);
}

SlotBank::Weights KestruneProcessor::slotWeights() const noexcept
{
    SlotBank::Controls controls;
    for (size_t k = 0; k < (size_t)kNumSlots; ++k)
    {
        // Parameters are stored as floats, so a switch counts as on above 0.5.
        controls.enabled[k] = params.slots[k].enable->load() > 0.5f;
        controls.soloed[k] = solo[k].load();
        controls.blend[k] = params.slots[k].blend->load();
    }
    return SlotBank::weights (controls);
}

float KestruneProcessor::slotTargets (std::array<float, kNumSlots>& targets, std::array<bool, kNumSlots>& active) const
{
    const auto weights = slotWeights();
    targets = weights.targets;
    active = weights.audible;
    return weights.passThrough;
}

void KestruneProcessor::resetLevelMatch()
{
    // An energy of 3e-8 per channel (about −75 dB) seeds every tracker.
    const float seed = getTotalNumInputChannels() >= 2 ? 6e-8f : 3e-8f;
    levelMatch.seed (seed, slots.makeupGains());
}

//==============================================================================
// State

void KestruneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Emptied first, so the host gets an empty block rather than old bytes if no XML can be made.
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
    // Returning before replaceState is what leaves the parameters untouched on refusal.
    if (xml == nullptr)
        return false;
    apvts.replaceState (StateChunk::sanitise (*xml, apvts));
    return true;
}

} // namespace kestrune
