#include "core/KestruneProcessor.h"

// The entry of the binaries that run the processor without an editor: the
// LV2 plug-in (hosts show its ports, or the separate UI binary), its Turtle
// generator, the renderer, the DSP tests and the benchmarks. Nothing there
// asks for an editor, and none of the user-interface code is linked.
juce::AudioProcessorEditor* kestrune::KestruneProcessor::createEditor()
{
    return nullptr;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new kestrune::KestruneProcessor();
}
