#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrune
{

// A small box with a control's value while it is touched: the palette's
// background, a one-pixel outline and the value in the text font. It never
// takes the mouse, so it cannot come between the pointer and the control.
class ValueBubble : public juce::Component
{
public:
    ValueBubble();

    // Sets the text and sizes the box around it; the owner places it.
    void setText (const juce::String& text);
    const juce::String& getText() const noexcept { return text; }

    void paint (juce::Graphics& g) override;

private:
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueBubble)
};

} // namespace kestrune
