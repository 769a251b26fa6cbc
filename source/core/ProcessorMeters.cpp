/*
 * Answers the editor's meter and solo calls directly from the processor's atomics and keeps no
 * state of its own, so the processor must outlive it. Slot and band numbers are checked before
 * they index an array, and a solo change for a slot out of range is dropped.
 */
#include "core/ProcessorMeters.h"

#include "core/AudibleSlot.h"

namespace kestrune
{
namespace
{

bool isSlot (int slot) noexcept
{
    return slot >= 0 && slot < KestruneProcessor::kNumSlots;
}

} // namespace

// A meter is read relaxed: each value stands alone, and one a tick late is
// not wrong.
float ProcessorMeters::gainReductionDb (int slot) const noexcept
{
    if (!isSlot (slot))
        return 0.0f;
    const auto* model = processor.compressors[(size_t)slot].get();
    return model != nullptr ? model->meterGrDb.load (std::memory_order_relaxed) : 0.0f;
}

float ProcessorMeters::takeDeharshReductionDb (int band) noexcept
{
    if (band < 0 || (size_t)band >= processor.deharshMeter.size())
        return 0.0f;
    // Reads and zeroes in one step: a peak stored between a separate load and store would be lost.
    return processor.deharshMeter[(size_t)band].exchange (0.0f);
}

bool ProcessorMeters::isSoloed (int slot) const noexcept
{
    return isSlot (slot) && processor.solo[(size_t)slot].load();
}

bool ProcessorMeters::anySoloed() const noexcept
{
    return AudibleSlot::anySoloed (processor.solo);
}

void ProcessorMeters::setSoloed (int slot, bool soloed) noexcept
{
    if (isSlot (slot))
        processor.solo[(size_t)slot].store (soloed);
}

} // namespace kestrune
