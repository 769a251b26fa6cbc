#pragma once

#include "models/Biquad.h"
#include "models/simd/StereoFrame.h"

namespace kestrune
{

// A left/right pair of sections stepped together in one register.
using BiquadPair = BasicBiquad<StereoFrame>;

} // namespace kestrune
