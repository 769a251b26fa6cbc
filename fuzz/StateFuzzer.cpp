// Loads arbitrary bytes as a saved state. Afterwards the parameters must hold
// legal values (and be untouched when the bytes are not a chunk at all), the
// state the processor then saves must restore into a fresh instance with every
// parameter equal, and a block of audio must come out finite.
#include "FuzzCheck.h"

#include <cmath>
#include <cstring>

using namespace kestrune::fuzz;

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The tree state's parameter attachments and timers need a message manager.
    juce::MessageManager::getInstance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    kestrune::KestruneProcessor processor;
    const auto defaults = normalisedValues (processor);

    processor.setStateInformation (data, (int)size);
    requireParametersInRange (processor);
    if (size < 4 || std::memcmp (data, "VC2!", 4) != 0)
        require (normalisedValues (processor) == defaults, "bytes without the chunk's magic number changed parameters");

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    kestrune::KestruneProcessor restored;
    restored.setStateInformation (saved.getData(), (int)saved.getSize());
    requireSameValues (restored, processor, "the saved state restores other values");

    constexpr int blockSize = 64;
    processor.prepareToPlay (44100.0, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (ch, i, 0.5f * std::sin (0.07f * (float)(i + 3 * ch)));
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    require (allFinite (buffer, 2, 0, blockSize), "non-finite output after loading a state");
    requireParametersInRange (processor);
    return 0;
}
