#pragma once

#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <optional>

namespace kestrune
{

// The block lengths a host announces through the options feature. Hosts
// differ in how they encode them: most pass an atom:Int of 4 bytes, Audacity
// one of 8 bytes (a size_t), some an atom:Long. Every one of those is read;
// an option of any other type or size is ignored, never an error.
class Lv2Options
{
public:
    // map may be null (then nothing can be read), options may be null.
    Lv2Options (const LV2_URID_Map* map, const LV2_Options_Option* options) noexcept;

    std::optional<std::int64_t> maxBlockLength() const noexcept { return maxBlock; }
    std::optional<std::int64_t> nominalBlockLength() const noexcept { return nominalBlock; }

    // The block the processor is prepared for: the announced maximum (else
    // the nominal length, else largestBlock) limited to largestBlock. Longer
    // blocks are cut into sub-blocks by the processor, so its memory does
    // not grow with what a host announces.
    int preparedBlock (int largestBlock) const noexcept;

private:
    std::optional<std::int64_t> maxBlock, nominalBlock;
};

} // namespace kestrune
