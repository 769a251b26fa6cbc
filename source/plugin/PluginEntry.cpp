#include "core/KestruneProcessor.h"
#include "editor/KestruneEditor.h"

// The one file that joins the two layers: the processor (kestrune_dsp) does
// not know its editor (kestrune_ui); the binaries that show one link this
// entry, the others plugin/HeadlessPluginEntry.cpp.
juce::AudioProcessorEditor* kestrune::KestruneProcessor::createEditor()
{
    return new KestruneEditor (*this);
}

// The plug-in factory the framework's wrappers call.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new kestrune::KestruneProcessor();
}
