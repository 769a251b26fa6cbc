/*
 * An empty default body: both time multipliers are accepted and ignored.
 */
#include "models/CompressorBase.h"

namespace kestrune
{

void CompressorBase::setTimeMultipliers (float, float) {}

} // namespace kestrune
