#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace kestrune
{

// Which slots are heard, the one rule the slot mixer and the editor's dimming
// share: a slot that is switched on is heard unless some slot is soloed and
// it is not.
struct AudibleSlot
{
    static constexpr bool isAudible (bool enabled, bool soloed, bool anySoloed) noexcept
    {
        return enabled && (soloed || !anySoloed);
    }

    template <std::size_t N>
    static bool anySoloed (const std::array<std::atomic<bool>, N>& solo) noexcept
    {
        for (const auto& flag : solo)
            if (flag.load())
                return true;
        return false;
    }
};

} // namespace kestrune
