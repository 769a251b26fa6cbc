#pragma once

#include "core/KestruneProcessor.h"
#include "lv2/Lv2Ports.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace kestrune
{

// One instance of the LV2 plug-in: a KestruneProcessor driven through plain
// ports. The port values are the whole state; the host saves and restores
// them. All allocation happens in the constructor; run() only reads the
// control ports, processes and writes the output controls.
class Lv2Plugin
{
public:
    // Blocks are prepared for at most this many samples whatever the host
    // announces (Audacity announces 1,048,576): longer blocks are processed
    // in sub-blocks of this length.
    static constexpr int kLargestPreparedBlock = 4096;

    static constexpr double kLowestRate = 8000.0;
    static constexpr double kHighestRate = 384000.0;

    Lv2Plugin (double sampleRate, int preparedBlock);

    void connect (std::uint32_t port, void* data) noexcept;
    void activate() noexcept;
    void run (std::uint32_t numSamples) noexcept;

    int getPreparedBlock() const noexcept { return preparedBlock; }
    KestruneProcessor& getProcessor() noexcept { return processor; }
    const Lv2Ports& getPorts() const noexcept { return ports; }

private:
    void applyControls() noexcept;
    void writeMeters() noexcept;

    // JUCE's message manager must exist while the processor does (its
    // parameter tree starts a timer); no message loop runs and no thread is
    // started.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    KestruneProcessor processor;
    Lv2Ports ports;
    double sampleRate;
    int preparedBlock;

    std::vector<juce::RangedAudioParameter*> parameters;
    std::vector<std::atomic<float>*> liveValues;
    std::vector<float> applied;

    std::vector<float*> connections;
    juce::MidiBuffer midi;
    bool snapSmoothers = true;
};

} // namespace kestrune
