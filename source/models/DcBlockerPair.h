#pragma once

#include "models/DcBlocker.h"
#include "models/StereoFrame.h"

namespace kestrune
{

// A left/right pair of DC blockers stepped together, each lane as
// DcBlocker::process.
struct DcBlockerPair
{
    StereoFrame r, x1, y1;

    void load (const DcBlocker& left, const DcBlocker& right) noexcept
    {
        r = stereoFrame (left.r, right.r);
        x1 = stereoFrame (left.x1, right.x1);
        y1 = stereoFrame (left.y1, right.y1);
    }

    // A mono chain leaves the right blocker as it was.
    template <int NumChannels>
    void store (DcBlocker& left, DcBlocker& right) const noexcept
    {
        left.x1 = x1.get (0);
        left.y1 = y1.get (0);
        if constexpr (NumChannels == 2)
        {
            right.x1 = x1.get (1);
            right.y1 = y1.get (1);
        }
    }

    StereoFrame process (StereoFrame x) noexcept
    {
        const StereoFrame y = x - x1 + r * y1;
        x1 = x;
        y1 = y;
        return y;
    }
};

} // namespace kestrune
