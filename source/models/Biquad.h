#pragma once

namespace kestrune
{

// One second-order section, direct form I, coefficients already divided by a0.
// A default-constructed section is the identity.
struct Biquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

    float process (float x) noexcept
    {
        // The last output enters last, so that the recursion from one output to
        // the next is one multiply and one subtraction long.
        const float y = b0 * x + b1 * x1 + b2 * x2 - a2 * y2 - a1 * y1;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void clear() noexcept { x1 = x2 = y1 = y2 = 0.0f; }
};

} // namespace kestrune
