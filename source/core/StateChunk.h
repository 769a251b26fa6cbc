#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kestrune
{

// The processor's state chunk as untrusted input: the checks it passes
// before JUCE parses it, and the sanitiser that turns an accepted chunk into
// a parameter tree with exactly the processor's parameters.
class StateChunk
{
public:
    // The real chunk is about 2 KB, two element levels deep (Parameters, then PARAM).
    static constexpr int kMaxBytes = 1 << 20;
    static constexpr int kMaxDepth = 8;

    // The parameter tree element a chunk holds, or nullptr when the chunk is
    // refused: too large, not the binary-wrapped XML layout, text that is not
    // UTF-8 or that holds a DTD, a processing instruction, a second
    // declaration or nesting past kMaxDepth, text that does not parse, or a
    // root of another tag. Nothing is parsed before those checks.
    static std::unique_ptr<juce::XmlElement> read (const void* data, int sizeInBytes);

    // The tree to load from an element read accepted: one PARAM child per
    // parameter of state, in the tree state's own order, matched by id (the
    // first one wins), holding the value the parameter will take. A missing
    // or unreadable value is the default, one outside the range is clamped
    // and snapped. Duplicate or unknown children, stray attributes and a root
    // tag that differs only in case thus never leave a parameter and the tree
    // that the next save writes apart.
    static juce::ValueTree sanitise (const juce::XmlElement& xml, juce::AudioProcessorValueTreeState& state);
};

} // namespace kestrune
