#pragma once

#include "core/Meters.h"
#include "editor/ChannelStrip.h"
#include "editor/GlobalRow.h"
#include "editor/RailFader.h"
#include "models/ModelTable.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace kestrune
{

// The 920 x 560 design surface: the header, the rules and hairlines, seven
// channel strips between the PRE and OUT faders, and the global row.
class RootPanel : public juce::Component
{
public:
    static constexpr int kWidth = 920;
    static constexpr int kHeight = 560;

    RootPanel (Meters& meters, juce::AudioProcessorValueTreeState& parameters);
    ~RootPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;

    // The area around the credit text that opens the About dialog; empty
    // until the first paint.
    juce::Rectangle<int> getCreditBounds() const noexcept { return creditBounds; }

    // The header's author credit.
    static juce::String creditText();
    // The version and build as the header shows them: "1.0.0 (161)".
    static juce::String versionText();

    // Run when the credit is clicked.
    std::function<void()> onAbout;

    std::array<std::unique_ptr<ChannelStrip>, ModelTable::kNumModels> strips;
    std::unique_ptr<RailFader> preFader;
    std::unique_ptr<RailFader> outFader;
    std::unique_ptr<GlobalRow> globalRow;

private:
    juce::Rectangle<int> creditBounds;
    int stripTop = 0;
    int rowTop = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RootPanel)
};

} // namespace kestrune
