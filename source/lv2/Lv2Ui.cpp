/*
 * Connects the host's control ports to an editor that works on a processor of its own. A port
 * value from the host passes through portEvent into a parameter or a meter, and a change made in
 * the editor comes back through the parameter listener and is written to the matching port. Two
 * flags, applyingHostValue and layingOut, break the loops that value and size changes would
 * otherwise start.
 */
#include "lv2/Lv2Ui.h"

#include <algorithm>
#include <cmath>

namespace kestrune
{

Lv2Ui::Lv2Ui (LV2UI_Write_Function w, LV2UI_Controller c, void* parentWindow, const LV2UI_Resize* r,
              const LV2UI_Touch* t) :
    write (w),
    controller (c), hostResize (r), hostTouch (t), ports (model)
{
    // The editor must exist before setSize, because that calls resized(), which lays the editor
    // out at once.
    editor = std::make_unique<KestruneEditor> (model);
    setOpaque (true);
    setSize (editor->getWidth(), editor->getHeight());
    addAndMakeVisible (*editor);
    editor->addComponentListener (this);

    addToDesktop (0, parentWindow);
    setVisible (true);
    askHostForSize();

    // Listening starts last, so parameter changes made while the editor is built are not written
    // to the host.
    for (auto* parameter : model.getParameters())
        parameter->addListener (this);
}

Lv2Ui::~Lv2Ui()
{
    // The listeners go first, then the editor, while the model it was built on is still alive.
    for (auto* parameter : model.getParameters())
        parameter->removeListener (this);
    editor->removeComponentListener (this);
    editor.reset();
}

void Lv2Ui::portEvent (std::uint32_t index, std::uint32_t size, std::uint32_t format, const void* buffer)
{
    if (format != 0 || size != sizeof (float) || buffer == nullptr)
        return;
    const float value = *static_cast<const float*> (buffer);
    if (!std::isfinite (value))
        return;

    const auto port = (int)index;
    const auto& parameters = model.getParameters();
    if (port >= Lv2Ports::kFirstParameter && port < Lv2Ports::kFirstParameter + ports.numParameters())
    {
        auto* parameter = static_cast<juce::RangedAudioParameter*> (parameters[port - Lv2Ports::kFirstParameter]);
        const auto& range = parameter->getNormalisableRange();
        // Clamping comes before normalising, so a value outside the range lands on its nearest
        // end.
        const float normalised = parameter->convertTo0to1 (std::clamp (value, range.start, range.end));
        if (normalised == parameter->getValue())
            return;
        // Listeners run inside setValueNotifyingHost, so the flag has to span the call: the change
        // still spreads, but parameterValueChanged returns early.
        const juce::ScopedValueSetter<bool> fromHost (applyingHostValue, true);
        parameter->setValueNotifyingHost (normalised);
    }
    else if (port >= ports.firstGainReductionPort() && port < ports.numPorts())
    {
        // Here the newest value replaces the old one, with no peak kept between readings.
        model.compressors[(size_t)(port - ports.firstGainReductionPort())]->meterGrDb.store (value,
                                                                                             std::memory_order_relaxed);
    }
    else if (port >= Lv2Ports::kFirstDeharshMeter && port < Lv2Ports::kFirstDeharshMeter + Lv2Ports::kDeharshBands)
    {
        // The editor takes the peak since its last look, as from the audio
        // thread; the host may send several values in between.
        auto& meter = model.deharshMeter[(size_t)(port - Lv2Ports::kFirstDeharshMeter)];
        if (value > meter.load (std::memory_order_relaxed))
            meter.store (value, std::memory_order_relaxed);
    }
}

void Lv2Ui::parameterValueChanged (int parameterIndex, float newValue)
{
    if (applyingHostValue || write == nullptr)
        return;
    auto* parameter = static_cast<juce::RangedAudioParameter*> (model.getParameters()[parameterIndex]);
    // Listeners receive the normalised 0 to 1 value while the port carries the real one. Parameter
    // 3 is written to port 9 + 3 = 12.
    const float value = parameter->convertFrom0to1 (newValue);
    write (controller, (std::uint32_t) (Lv2Ports::kFirstParameter + parameterIndex), sizeof (float), 0, &value);
}

void Lv2Ui::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    if (hostTouch != nullptr && hostTouch->touch != nullptr)
        hostTouch->touch (hostTouch->handle, (std::uint32_t) (Lv2Ports::kFirstParameter + parameterIndex),
                          gestureIsStarting);
}

int Lv2Ui::hostResized (int width, int height)
{
    setSize (width, height);
    return 0;
}

void Lv2Ui::resized()
{
    const juce::ScopedValueSetter<bool> scope (layingOut, true);
    editor->setBounds (getLocalBounds());
}

void Lv2Ui::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

// The editor's own corner resizer changes the editor's size: the window
// follows, and the host is asked to resize its parent.
void Lv2Ui::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    // A host resize also arrives here, through hostResized, resized() and the editor's setBounds;
    // without the layingOut test it would be answered with a new size request.
    if (!wasResized || layingOut)
        return;
    setSize (editor->getWidth(), editor->getHeight());
    askHostForSize();
}

void Lv2Ui::askHostForSize()
{
    if (hostResize != nullptr && hostResize->ui_resize != nullptr)
        hostResize->ui_resize (hostResize->handle, getWidth(), getHeight());
}

} // namespace kestrune
