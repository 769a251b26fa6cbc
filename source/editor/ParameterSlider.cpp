#include "editor/ParameterSlider.h"

#include "editor/Palette.h"
#include "editor/Typography.h"

#include <cmath>

namespace kestrune
{
namespace
{

// A wheel notch as the framework reports it on X11 (Button4/5).
constexpr float kNotch = 50.0f / 256.0f;
// The framework's wheel moves by 0.15 of the travel per unit of delta.
constexpr double kWheelTravel = 0.15;
constexpr double kNotchTravel = 0.01;
constexpr double kFineDrag = 0.1;
constexpr int kHoverDelayMs = 450;
constexpr int kLingerMs = 1000;

} // namespace

ParameterSlider::ParameterSlider()
{
    // A press holds the value; a drag moves it from there, never to the
    // pointer. The modifier that would switch to velocity mode is left
    // alone: Ctrl-click opens the text field instead.
    setSliderSnapsToMousePosition (false);
    setVelocityModeParameters (1.0, 1, 0.0, false);
    setWantsKeyboardFocus (true);
    setScrollWheelEnabled (true);
}

ParameterSlider::~ParameterSlider()
{
    stopTimer();
    textEntry.reset();
}

juce::String ParameterSlider::valueText() const
{
    return formatValue ? formatValue (getValue()) : const_cast<ParameterSlider*> (this)->getTextFromValue (getValue());
}

double ParameterSlider::stepFrom (double from, int notches, bool fine)
{
    const auto interval = getInterval();
    const auto lo = getMinimum();
    const auto hi = getMaximum();
    const auto snap = [&] (double v)
    {
        v = juce::jlimit (lo, hi, v);
        return interval > 0.0 ? juce::jlimit (lo, hi, lo + std::round ((v - lo) / interval) * interval) : v;
    };

    if (fine)
        return interval > 0.0 ? snap (from + notches * interval)
                              : proportionOfLengthToValue (juce::jlimit (
                                    0.0, 1.0, valueToProportionOfLength (from) + notches * kNotchTravel * kFineDrag));

    // 1 % of the travel, which on a skewed range is an even step for the
    // ear; where that rounds away to nothing, one step of the parameter.
    const auto target = snap (
        proportionOfLengthToValue (juce::jlimit (0.0, 1.0, valueToProportionOfLength (from) + notches * kNotchTravel)));
    if (target == snap (from) && interval > 0.0)
        return snap (from + notches * interval);
    return target;
}

void ParameterSlider::moveTo (double target)
{
    // The framework tells a host about a change as a gesture (begin, value,
    // end) only from its own mouse handling, so the move is handed to it as
    // a wheel movement of exactly the right length.
    target = juce::jlimit (getMinimum(), getMaximum(), target);
    const auto amount = (valueToProportionOfLength (target) - valueToProportionOfLength (getValue())) / kWheelTravel;
    if (amount == 0.0 || target == getValue())
        return;

    juce::MouseWheelDetails wheel{};
    wheel.deltaY = (float)amount;
    const auto now = juce::Time::currentTimeMillis();
    lastSyntheticWheel = std::max (now, lastSyntheticWheel + 1);
    const juce::Time time (lastSyntheticWheel);
    const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), {}, juce::ModifierKeys(), 0.0f, 0.0f,
                              0.0f, 0.0f, 0.0f, this, this, time, {}, time, 0, false);
    const auto wasEnabled = isScrollWheelEnabled();
    setScrollWheelEnabled (true);
    juce::Slider::mouseWheelMove (e, wheel);
    setScrollWheelEnabled (wasEnabled);

    // A delta carried in single precision can land a hair off; the last
    // correction goes straight to the value.
    if (getValue() != target)
        setValue (target, juce::sendNotificationSync);
}

void ParameterSlider::mouseDown (const juce::MouseEvent& e)
{
    pressed = true;
    dragged = false;
    typingGesture = e.mods.isPopupMenu() || e.mods.isCtrlDown();
    if (typingGesture)
    {
        if (isEnabled())
            openTextEntry();
        return;
    }

    valueAtPress = getValue();
    lastPointer = virtualPointer = e.position;
    juce::Slider::mouseDown (e);
    showBubble (Bubble::held);
}

void ParameterSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (typingGesture)
        return;

    // The framework moves the value by the pointer's distance from where the
    // press began; a pointer that travels a tenth as far while Shift is held
    // makes the move ten times finer, and letting go of Shift mid-drag goes
    // on from where the value is, without a jump.
    const auto factor = e.mods.isShiftDown() ? (float)kFineDrag : 1.0f;
    virtualPointer += (e.position - lastPointer) * factor;
    lastPointer = e.position;
    if (e.mouseWasDraggedSinceMouseDown())
        dragged = true;
    juce::Slider::mouseDrag (e.withNewPosition (virtualPointer));
}

void ParameterSlider::mouseUp (const juce::MouseEvent& e)
{
    const auto typed = typingGesture;
    pressed = false;
    typingGesture = false;
    if (typed)
        return;

    juce::Slider::mouseUp (e);
    if (isMouseOver (true))
        showBubble (Bubble::hovering);
    else
        hideBubble();
}

void ParameterSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Two quick right-clicks open the text field twice; they reset nothing.
    if (!typingGesture && !e.mods.isPopupMenu() && !e.mods.isCtrlDown())
        juce::Slider::mouseDoubleClick (e);
}

double ParameterSlider::snapValue (double attemptedValue, juce::Slider::DragMode)
{
    // A press that has not moved yet keeps the value exactly as it was (the
    // framework would otherwise round-trip it through the travel).
    return pressed && !dragged ? valueAtPress : attemptedValue;
}

void ParameterSlider::mouseEnter (const juce::MouseEvent& e)
{
    juce::Slider::mouseEnter (e);
    if (bubbleState == Bubble::hidden)
    {
        bubbleState = Bubble::waiting;
        startTimer (kHoverDelayMs);
    }
}

void ParameterSlider::mouseExit (const juce::MouseEvent& e)
{
    juce::Slider::mouseExit (e);
    if (bubbleState == Bubble::waiting || bubbleState == Bubble::hovering)
        hideBubble();
}

void ParameterSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (!isEnabled() || !isScrollWheelEnabled() || e.mods.isAnyMouseButtonDown())
    {
        juce::Component::mouseWheelMove (e, wheel);
        return;
    }

    // Notches add up, so a smooth wheel or a touch pad moves by the same
    // amount per notch's worth of travel.
    const auto delta = (std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? -wheel.deltaX : wheel.deltaY) *
                       (wheel.isReversed ? -1.0f : 1.0f);
    wheelNotches += delta / kNotch;
    const auto whole = (int)std::trunc (wheelNotches + (wheelNotches > 0.0f ? 1.0e-3f : -1.0e-3f));
    if (whole != 0)
    {
        wheelNotches -= (float)whole;
        moveTo (stepFrom (getValue(), whole, e.mods.isShiftDown()));
    }
    showBubble (Bubble::lingering);
}

bool ParameterSlider::keyPressed (const juce::KeyPress& key)
{
    if (!isEnabled())
        return false;

    const auto code = key.getKeyCode();
    const auto fine = key.getModifiers().isShiftDown();
    if (key.getModifiers().isCommandDown() || key.getModifiers().isAltDown())
        return false;

    if (code == juce::KeyPress::homeKey)
    {
        if (getDoubleClickReturnValue() >= getMinimum() && getDoubleClickReturnValue() <= getMaximum())
            moveTo (getDoubleClickReturnValue());
    }
    else if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        moveTo (stepFrom (getValue(), 1, fine));
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        moveTo (stepFrom (getValue(), -1, fine));
    else
        return false;

    showBubble (Bubble::lingering);
    return true;
}

void ParameterSlider::resized()
{
    juce::Slider::resized();
    // A fader's thumb follows the pointer one to one along its travel (the
    // bounds less the thumb's radius at each end); knobs keep their own
    // drag length.
    if (isVertical())
        setMouseDragSensitivity (std::max (1, getHeight() - 2 * getLookAndFeel().getSliderThumbRadius (*this)));
}

void ParameterSlider::valueChanged()
{
    juce::Slider::valueChanged();
    if (bubbleState == Bubble::held || bubbleState == Bubble::hovering || bubbleState == Bubble::lingering)
    {
        bubble.setText (valueText());
        placeBubble();
    }
}

void ParameterSlider::timerCallback()
{
    stopTimer();
    if (bubbleState == Bubble::waiting)
        showBubble (Bubble::hovering);
    else if (bubbleState == Bubble::lingering)
    {
        if (isMouseOver (true))
            bubbleState = Bubble::hovering;
        else
            hideBubble();
    }
}

juce::Component* ParameterSlider::overlayHost()
{
    juce::Component* host = this;
    while (host->getParentComponent() != nullptr && host->getParentComponent()->getParentComponent() != nullptr)
        host = host->getParentComponent();
    return host == this ? nullptr : host;
}

void ParameterSlider::showBubble (Bubble why)
{
    auto* host = overlayHost();
    if (host == nullptr || !isShowing())
        return;

    bubbleState = why;
    if (why == Bubble::lingering)
        startTimer (kLingerMs);
    else
        stopTimer();

    bubble.setText (valueText());
    if (bubble.getParentComponent() != host)
        host->addChildComponent (bubble);
    placeBubble();
    bubble.setVisible (true);
    bubble.toFront (false);
}

void ParameterSlider::hideBubble()
{
    stopTimer();
    bubbleState = Bubble::hidden;
    bubble.setVisible (false);
}

void ParameterSlider::placeBubble()
{
    auto* host = bubble.getParentComponent();
    if (host == nullptr)
        return;

    // Above the thumb of a fader, above the ring of a knob; kept inside the
    // surface.
    const auto anchorY = isVertical() ? (float)getPositionOfValue (getValue()) - 5.0f : 0.0f;
    const auto anchor = host->getLocalPoint (this, juce::Point<float> ((float)getWidth() * 0.5f, anchorY));
    auto area = juce::Rectangle<int> (bubble.getWidth(), bubble.getHeight())
                    .withCentre ({juce::roundToInt (anchor.x), 0})
                    .withBottomY (juce::roundToInt (anchor.y) - 4);
    bubble.setBounds (area.constrainedWithin (host->getLocalBounds()));
}

void ParameterSlider::openTextEntry()
{
    auto* host = overlayHost();
    if (host == nullptr)
        return;

    hideBubble();
    const auto& p = ui::currentPalette();
    textEntry = std::make_unique<juce::TextEditor>();
    auto& field = *textEntry;
    field.setFont (ui::textFont (11.5f, "Medium"));
    field.setJustification (juce::Justification::centred);
    field.setColour (juce::TextEditor::backgroundColourId, p.bg);
    field.setColour (juce::TextEditor::textColourId, p.text);
    field.setColour (juce::TextEditor::outlineColourId, p.text);
    field.setColour (juce::TextEditor::focusedOutlineColourId, p.text);
    field.setColour (juce::TextEditor::highlightColourId, p.line);
    field.setColour (juce::TextEditor::highlightedTextColourId, p.text);
    field.setColour (juce::CaretComponent::caretColourId, p.text);
    field.setIndents (2, 3);
    field.setText (valueText(), false);

    const auto centre = host->getLocalPoint (
        this, juce::Point<float> ((float)getWidth() * 0.5f,
                                  isVertical() ? (float)getPositionOfValue (getValue()) : (float)getHeight() * 0.5f));
    const auto area = juce::Rectangle<int> (72, 20).withCentre (centre.roundToInt());
    host->addAndMakeVisible (field);
    field.setBounds (area.constrainedWithin (host->getLocalBounds()));

    // A hidden field is one being closed: its late callbacks do nothing.
    field.onReturnKey = [this]
    {
        if (textEntry == nullptr || !textEntry->isVisible())
            return;
        applyText (textEntry->getText());
        closeTextEntry();
    };
    field.onEscapeKey = [this]
    {
        if (textEntry != nullptr && textEntry->isVisible())
            closeTextEntry();
    };
    field.onFocusLost = field.onEscapeKey;
    field.grabKeyboardFocus();
    field.selectAll();
}

bool ParameterSlider::applyText (const juce::String& text)
{
    const juce::NormalisableRange<float> floatRange ((float)getMinimum(), (float)getMaximum(), (float)getInterval(),
                                                     (float)getSkewFactor());
    const auto value = ValueParser::parse (text, floatRange, unit);
    if (!value)
        return false;
    moveTo (*value);
    return true;
}

void ParameterSlider::closeTextEntry()
{
    // The field is closed from inside its own callbacks: it goes once they
    // have returned.
    if (textEntry == nullptr)
        return;
    textEntry->setVisible (false);
    juce::MessageManager::callAsync (
        [self = juce::Component::SafePointer<ParameterSlider> (this)]
        {
            if (self != nullptr && self->textEntry != nullptr && !self->textEntry->isVisible())
                self->textEntry.reset();
        });
    if (isShowing())
        grabKeyboardFocus();
}

} // namespace kestrune
