// The LV2 UI's entry point: the descriptor and its C callbacks, each a thin
// call into Lv2Ui, with JUCE's message loop run from the host's idle calls.
#include "lv2/HostDrivenMessageLoop.h"
#include "lv2/Lv2Ui.h"

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <cstring>

#ifndef KESTRUNE_LV2_URI
#error "KESTRUNE_LV2_URI must name the plug-in"
#endif

namespace
{

using kestrune::HostDrivenMessageLoop;
using kestrune::Lv2Ui;

const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    if (features != nullptr)
        for (auto* const* f = features; *f != nullptr; ++f)
            if ((*f)->URI != nullptr && std::strcmp ((*f)->URI, uri) == 0)
                return (*f)->data;
    return nullptr;
}

LV2UI_Handle instantiate (const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write,
                          LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    // The editor is embedded in the host's window; without one there is
    // nowhere to show it.
    void* parent = const_cast<void*> (findFeature (features, LV2_UI__parent));
    if (parent == nullptr || widget == nullptr)
        return nullptr;
    const auto* resize = static_cast<const LV2UI_Resize*> (findFeature (features, LV2_UI__resize));
    const auto* touch = static_cast<const LV2UI_Touch*> (findFeature (features, LV2_UI__touch));

    HostDrivenMessageLoop::acquire();
    try
    {
        auto* ui = new Lv2Ui (write, controller, parent, resize, touch);
        *widget = (LV2UI_Widget)ui->getWindowHandle();
        return ui;
    }
    catch (...)
    {
        HostDrivenMessageLoop::release();
        return nullptr;
    }
}

void cleanup (LV2UI_Handle handle)
{
    delete static_cast<Lv2Ui*> (handle);
    HostDrivenMessageLoop::release();
}

void portEvent (LV2UI_Handle handle, uint32_t index, uint32_t size, uint32_t format, const void* buffer)
{
    static_cast<Lv2Ui*> (handle)->portEvent (index, size, format, buffer);
}

int idle (LV2UI_Handle)
{
    HostDrivenMessageLoop::dispatchPending();
    return 0;
}

int resize (LV2UI_Feature_Handle handle, int width, int height)
{
    return static_cast<Lv2Ui*> (handle)->hostResized (width, height);
}

const void* extensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idleInterface = {idle};
    static const LV2UI_Resize resizeInterface = {nullptr, resize};
    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idleInterface;
    if (std::strcmp (uri, LV2_UI__resize) == 0)
        return &resizeInterface;
    return nullptr;
}

// The UI's URI is the plug-in's with "#ui" (as the Turtle names it).
const LV2UI_Descriptor descriptor = {KESTRUNE_LV2_URI "#ui", instantiate, cleanup, portEvent, extensionData};

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
