#pragma once

#include <cmath>

namespace kestrune
{

// First-order DC blocker with a 3 Hz corner: y = x - x1 + R*y1.
class DcBlocker
{
public:
    void prepare (double sampleRate) noexcept
    {
        r = static_cast<float> (std::exp (-6.283185307179586 * 3.0 / sampleRate));
        reset();
    }

    float process (float x) noexcept
    {
        const float y = x - x1 + r * y1;
        x1 = x;
        y1 = y;
        return y;
    }

    void reset() noexcept { x1 = y1 = 0.0f; }

private:
    friend struct DcBlockerPair;
    template <int K>
    friend class BiquadCascade;

    float r = 0.0f, x1 = 0.0f, y1 = 0.0f;
};

} // namespace kestrune
