// Loads arbitrary bytes (up to 1 MB, the chunk limit) as a saved state.
// Afterwards the parameters must hold legal values (and be untouched when the
// processor refused the bytes, as it must when they are not a chunk), the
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

    // A refused chunk leaves every parameter as it was; bytes without the
    // chunk's magic number are always refused.
    const bool accepted = kestrune::KestruneProcessor::readStateChunk (data, (int)size) != nullptr;
    processor.setStateInformation (data, (int)size);
    requireParametersInRange (processor);
    if (!accepted)
        require (normalisedValues (processor) == defaults, "a refused chunk changed parameters");
    if (size < 4 || std::memcmp (data, "VC2!", 4) != 0)
        require (!accepted, "bytes without the chunk's magic number were accepted");

    // A refused chunk left the defaults, whose save and restore is the same
    // for every refused input: it is checked on the first one, and the rest
    // skip the second processor (constructing it was a quarter of a run).
    static bool defaultsRestored = false;
    if (accepted || !defaultsRestored)
    {
        defaultsRestored = defaultsRestored || !accepted;
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        kestrune::KestruneProcessor restored;
        restored.setStateInformation (saved.getData(), (int)saved.getSize());
        requireSameValues (restored, processor, "the saved state restores other values");
    }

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
