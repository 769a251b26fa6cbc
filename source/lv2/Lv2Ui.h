#pragma once

#include "core/KestruneProcessor.h"
#include "editor/KestruneEditor.h"
#include "lv2/Lv2Ports.h"

#include <lv2/ui/ui.h>

#include <cstdint>
#include <memory>

namespace kestrune
{

// The editor as an LV2 UI. A processor that never processes is the editor's
// model: a parameter the editor changes is written to its control port
// through the host's write function, a port value the host sends sets the
// parameter (and so the editor's control), and the meter ports' values are
// put where the editor's meters read them. A drag's start and end are told
// to the host through ui:touch when it offers it (hosts write automation
// between them). The component is a child window of the host's parent
// window and takes whatever size the host gives it.
class Lv2Ui final : public juce::Component,
                    private juce::AudioProcessorParameter::Listener,
                    private juce::ComponentListener
{
public:
    Lv2Ui (LV2UI_Write_Function write, LV2UI_Controller controller, void* parentWindow, const LV2UI_Resize* hostResize,
           const LV2UI_Touch* hostTouch);
    ~Lv2Ui() override;

    // A port's value from the host: index, buffer size, format (0 for a float).
    void portEvent (std::uint32_t index, std::uint32_t size, std::uint32_t format, const void* buffer);
    // The host has resized the parent window.
    int hostResized (int width, int height);

    void resized() override;
    void paint (juce::Graphics& g) override;

    KestruneProcessor& getModel() noexcept { return model; }

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;
    void askHostForSize();

    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2UI_Resize* hostResize;
    const LV2UI_Touch* hostTouch;
    KestruneProcessor model;
    Lv2Ports ports;
    std::unique_ptr<KestruneEditor> editor;
    // Set while a value from the host is applied, so that it is not written back.
    bool applyingHostValue = false;
    // Set while this component lays out the editor.
    bool layingOut = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Lv2Ui)
};

} // namespace kestrune
