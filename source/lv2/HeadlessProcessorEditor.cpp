#include "core/KestruneProcessor.h"

// The processor's editor in the binaries that carry none: the LV2 plug-in
// (hosts show its ports, or the separate UI binary) and its Turtle generator.
// Nothing there asks for an editor, and none of the user-interface code is
// linked.
juce::AudioProcessorEditor* kestrune::KestruneProcessor::createEditor()
{
    return nullptr;
}
