#pragma once

#include "core/ValueParser.h"
#include "editor/ValueBubble.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace kestrune
{

// The editor's knob and fader: a slider that a click never moves. Only a drag
// does, relative to where it started, ten times finer with Shift held. The
// wheel and the arrow keys move it by a notch (1 % of the travel, at least
// one step of the parameter), with Shift by one step; Home resets it as a
// double-click or Alt-click does. A right-click or Ctrl-click opens a text
// field that takes a value as the editor prints it. While the control is
// dragged, scrolled or hovered a bubble shows its value.
class ParameterSlider : public juce::Slider, private juce::Timer
{
public:
    ParameterSlider();
    ~ParameterSlider() override;

    // The value as the editor prints it; the slider's own text if unset.
    std::function<juce::String (double)> formatValue;
    // The units typed entry accepts.
    ValueParser::Unit unit = ValueParser::Unit::decibel;

    juce::String valueText() const;

    // The value `notches` wheel notches or key presses away from `from`.
    double stepFrom (double from, int notches, bool fine);

    // Moves the value to `target` as one gesture, as a host sees a drag.
    void moveTo (double target);

    // Typed entry: opens the field; applies `text` and reports whether it
    // was a value (invalid text leaves the value as it was).
    void openTextEntry();
    bool applyText (const juce::String& text);
    juce::TextEditor* getTextEntry() const noexcept { return textEntry.get(); }

    const ValueBubble& getBubble() const noexcept { return bubble; }
    bool isBubbleShowing() const noexcept { return bubble.isShowing(); }

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    double snapValue (double attemptedValue, juce::Slider::DragMode dragMode) override;
    void valueChanged() override;

private:
    enum class Bubble
    {
        hidden,
        waiting,  // the pointer rests on the control; shows after a delay
        hovering, // shown until the pointer leaves
        held,     // shown while a drag lasts
        lingering // after a wheel notch or a key: hides after a while
    };

    void timerCallback() override;
    void showBubble (Bubble why);
    void hideBubble();
    void placeBubble();
    void closeTextEntry();
    // The component overlays go in: the child of the top-level component
    // that holds this control, where design units are the local units.
    juce::Component* overlayHost();

    ValueBubble bubble;
    Bubble bubbleState = Bubble::hidden;
    std::unique_ptr<juce::TextEditor> textEntry;

    bool pressed = false;       // a press of this control is under way
    bool typingGesture = false; // that press opened the text field
    bool dragged = false;       // it has moved since the press
    double valueAtPress = 0.0;
    juce::Point<float> lastPointer, virtualPointer;
    float wheelNotches = 0.0f;
    juce::int64 lastSyntheticWheel = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterSlider)
};

} // namespace kestrune
