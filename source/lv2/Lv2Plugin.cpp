/*
 * Connects the host's port buffers to the processor. The constructor prepares everything, connect
 * stores the host's pointers, and each run applies changed controls, copies input to output,
 * processes in place and then writes the meters. Ports may stay unconnected, so each pointer is
 * tested before use.
 */
#include "lv2/Lv2Plugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrune
{

Lv2Plugin::Lv2Plugin (double rate, int block) : ports (processor), sampleRate (rate), preparedBlock (block)
{
    for (auto* p : processor.getParameters())
    {
        auto* ranged = static_cast<juce::RangedAudioParameter*> (p);
        // The order matters: applyControls pairs entry i with port kFirstParameter + i.
        parameters.push_back (ranged);
        liveValues.push_back (processor.apvts.getRawParameterValue (ranged->getParameterID()));
    }
    // NaN equals nothing, so the first finite value of each port is applied.
    applied.assign (parameters.size(), std::nanf (""));
    connections.assign ((size_t)ports.numPorts(), nullptr);

    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    // The layout is set before prepareToPlay, which prepares for the buses then in force.
    processor.setBusesLayout (stereo);
    processor.setRateAndBufferSizeDetails (sampleRate, preparedBlock);
    processor.prepareToPlay (sampleRate, preparedBlock);
}

void Lv2Plugin::connect (std::uint32_t port, void* data) noexcept
{
    if (port < connections.size())
        connections[port] = static_cast<float*> (data);
}

void Lv2Plugin::activate() noexcept
{
    // As freshly prepared: no signal memory, the level match re-seeded, and
    // the smoothers snapped to the port values of the first run.
    processor.resetState();
    processor.resetLevelMatch();
    // Deferred to run, because the smoothers can only snap to port values that applyControls has
    // read.
    snapSmoothers = true;
}

void Lv2Plugin::applyControls() noexcept
{
    // A parameter is set as the framework's wrappers set it (the value
    // snapped to its step), but without the listener calls, which take a
    // lock: the audio path reads only the live values.
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const auto* port = connections[(size_t)Lv2Ports::kFirstParameter + i];
        if (port == nullptr)
            continue;
        const float value = *port;
        // NaN would pass the comparison as a change, hence the separate finite test.
        if (value == applied[i] || !std::isfinite (value))
            continue;
        // The raw port value is kept, not the clamped one; otherwise a port held at 30 with a
        // range up to 18 would be applied again on every run.
        applied[i] = value;
        auto* parameter = parameters[i];
        const auto& range = parameter->getNormalisableRange();
        parameter->setValue (parameter->convertTo0to1 (std::clamp (value, range.start, range.end)));
        liveValues[i]->store (parameter->convertFrom0to1 (parameter->getValue()));
    }
}

void Lv2Plugin::writeMeters() noexcept
{
    if (auto* latency = connections[(size_t)Lv2Ports::kLatency])
        *latency = (float)processor.getLatency();
    for (int slot = 0; slot < KestruneProcessor::kNumSlots; ++slot)
        if (auto* meter = connections[(size_t)(ports.firstGainReductionPort() + slot)])
            *meter = processor.compressors[(size_t)slot]->meterGrDb.load (std::memory_order_relaxed);
    // Unlike the load above, exchange also clears the meter, so the next run reports only what was
    // stored since.
    for (int band = 0; band < Lv2Ports::kDeharshBands; ++band)
        if (auto* meter = connections[(size_t)(Lv2Ports::kFirstDeharshMeter + band)])
            *meter = processor.deharshMeter[(size_t)band].exchange (0.0f);
}

void Lv2Plugin::run (std::uint32_t numSamples) noexcept
{
    applyControls();
    if (snapSmoothers)
    {
        processor.resetSmoothers (sampleRate);
        snapSmoothers = false;
    }

    const auto n = (int)numSamples;
    std::array<float*, 2> channels{};
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto* in = connections[(size_t)(Lv2Ports::kAudioInputs + ch)];
        auto* out = connections[(size_t)(Lv2Ports::kAudioOutputs + ch)];
        channels[(size_t)ch] = out;
        if (out == nullptr)
            continue;
        // An unconnected input is silence. Where the host shares one buffer for input and output,
        // the samples are already in place.
        if (in == nullptr)
            std::fill (out, out + n, 0.0f);
        else if (in != out)
            std::memmove (out, in, sizeof (float) * (size_t)n);
    }

    // A run of zero samples still applies the controls and writes the meters.
    if (n > 0 && channels[0] != nullptr && channels[1] != nullptr)
    {
        // The referring constructor keeps the host's pointers: no allocation.
        juce::AudioBuffer<float> buffer (channels.data(), 2, n);
        const auto* enabled = connections[(size_t)Lv2Ports::kEnabled];
        // With the port unconnected the plug-in counts as enabled.
        if (enabled != nullptr && *enabled <= 0.0f)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);
    }

    writeMeters();
}

} // namespace kestrune
