#pragma once

#include "core/KestruneProcessor.h"
#include "core/Meters.h"

namespace kestrune
{

// The meters and solo switches of a KestruneProcessor. Slots and bands out
// of range read as 0 and unsoloed.
class ProcessorMeters final : public Meters
{
public:
    explicit ProcessorMeters (KestruneProcessor& processorToRead) noexcept : processor (processorToRead) {}

    float gainReductionDb (int slot) const noexcept override;
    float takeDeharshReductionDb (int band) noexcept override;
    bool isSoloed (int slot) const noexcept override;
    bool anySoloed() const noexcept override;
    void setSoloed (int slot, bool soloed) noexcept override;

private:
    KestruneProcessor& processor;
};

} // namespace kestrune
