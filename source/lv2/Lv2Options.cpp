/*
 * Reads the host's announced block lengths from its options array and derives the length to
 * prepare for. The constructor maps the needed URIs to the host's ids, then keeps each positive
 * integer found under a known key.
 */
#include "lv2/Lv2Options.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>

#include <algorithm>
#include <cstring>

namespace kestrune
{

namespace
{

std::optional<std::int64_t> readInteger (const LV2_Options_Option& option, LV2_URID atomInt, LV2_URID atomLong)
{
    if (option.value == nullptr)
        return std::nullopt;
    const bool isInt = option.type == atomInt, isLong = option.type == atomLong;
    // The size decides before the type, so an atom:Int of 8 bytes is read in full.
    if ((isInt || isLong) && option.size == sizeof (std::int64_t))
    {
        std::int64_t v;
        std::memcpy (&v, option.value, sizeof v);
        return v;
    }
    if (isInt && option.size == sizeof (std::int32_t))
    {
        std::int32_t v;
        // Copied because the host's pointer need not be aligned for the integer.
        std::memcpy (&v, option.value, sizeof v);
        return v;
    }
    return std::nullopt;
}

} // namespace

Lv2Options::Lv2Options (const LV2_URID_Map* map, const LV2_Options_Option* options) noexcept
{
    if (map == nullptr || map->map == nullptr || options == nullptr)
        return;

    const auto uri = [map] (const char* s) { return map->map (map->handle, s); };
    const auto atomInt = uri (LV2_ATOM__Int), atomLong = uri (LV2_ATOM__Long);
    const auto maxKey = uri (LV2_BUF_SIZE__maxBlockLength), nominalKey = uri (LV2_BUF_SIZE__nominalBlockLength);

    // The array ends at an entry with a zero key and a null value.
    for (auto* o = options; o->key != 0 || o->value != nullptr; ++o)
    {
        if (o->context != LV2_OPTIONS_INSTANCE)
            continue;
        const auto value = readInteger (*o, atomInt, atomLong);
        if (!value || *value <= 0)
            continue;
        if (o->key == maxKey)
            maxBlock = value;
        else if (o->key == nominalKey)
            nominalBlock = value;
    }
}

int Lv2Options::preparedBlock (int largestBlock) const noexcept
{
    const auto announced = maxBlock ? *maxBlock : nominalBlock ? *nominalBlock : (std::int64_t)largestBlock;
    // Clamped while still 64 bits wide, so the cast cannot overflow: 1,048,576 with a limit of
    // 4096 gives 4096.
    return (int)std::clamp<std::int64_t> (announced, 1, largestBlock);
}

} // namespace kestrune
