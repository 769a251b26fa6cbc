#pragma once

#include "core/KestruneProcessor.h"
#include "core/ProcessorMeters.h"
#include "editor/KestruneLNF.h"
#include "editor/RootPanel.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrune
{

// The plug-in's editor: scales and centres the 920 x 560 root panel
// uniformly in whatever size the window has, and repaints when the system
// switches between light and dark.
class KestruneEditor : public juce::AudioProcessorEditor, public juce::DarkModeSettingListener
{
public:
    explicit KestruneEditor (KestruneProcessor& processor);
    ~KestruneEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void darkModeSettingChanged() override;

    RootPanel& getRootPanel() noexcept { return root; }
    juce::TooltipWindow& getTooltipWindow() noexcept { return tooltips; }

    // What the header's credit does: opens the About dialog.
    void showAbout();

private:
    KestruneLNF lnf;
    KestruneProcessor& processorRef;
    // What the panel reads while it runs; it sees the processor only through this and the parameters.
    ProcessorMeters meters;
    RootPanel root;
    // Names each control and its parameter when the pointer rests on it.
    juce::TooltipWindow tooltips{this, 800};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestruneEditor)
};

} // namespace kestrune
