// The LV2 plug-in's entry point: the descriptor and its C callbacks, each a
// thin call into Lv2Plugin.
#include "lv2/Lv2Options.h"
#include "lv2/Lv2Plugin.h"

#include <lv2/core/lv2.h>

#include <cstring>
#include <new>

#ifndef KESTRUNE_LV2_URI
#error "KESTRUNE_LV2_URI must name the plug-in"
#endif

namespace
{

using kestrune::Lv2Plugin;

// The host's feature array ends with a null pointer. A null result means the feature is absent or
// carries no data.
const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    if (features != nullptr)
        for (auto* const* f = features; *f != nullptr; ++f)
            if ((*f)->URI != nullptr && std::strcmp ((*f)->URI, uri) == 0)
                return (*f)->data;
    return nullptr;
}

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    // Written as a negated range test so that a NaN rate is refused too.
    if (!(rate >= Lv2Plugin::kLowestRate && rate <= Lv2Plugin::kHighestRate))
        return nullptr;

    // Either feature may be missing: Lv2Options accepts null for both, and the block then falls
    // back to kLargestPreparedBlock.
    const kestrune::Lv2Options options (
        static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map)),
        static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options)));
    // An exception must not cross the C interface into the host.
    try
    {
        return new Lv2Plugin (rate, options.preparedBlock (Lv2Plugin::kLargestPreparedBlock));
    }
    catch (...)
    {
        // Out of memory: the host reports that the plug-in did not load.
        return nullptr;
    }
}

void connectPort (LV2_Handle instance, uint32_t port, void* data)
{
    static_cast<Lv2Plugin*> (instance)->connect (port, data);
}

void activate (LV2_Handle instance)
{
    static_cast<Lv2Plugin*> (instance)->activate();
}

void run (LV2_Handle instance, uint32_t numSamples)
{
    static_cast<Lv2Plugin*> (instance)->run (numSamples);
}

// Nothing to undo here, since activate resets the signal state before the next run.
void deactivate (LV2_Handle) {}

void cleanup (LV2_Handle instance)
{
    delete static_cast<Lv2Plugin*> (instance);
}

const void* extensionData (const char*)
{
    return nullptr;
}

// The entries are positional and must keep the field order of LV2_Descriptor.
const LV2_Descriptor descriptor = {KESTRUNE_LV2_URI, instantiate, connectPort,  activate, run,
                                   deactivate,       cleanup,     extensionData};

} // namespace

// The host counts the index up from 0 until it gets null, so one plug-in is announced.
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
