#pragma once

namespace kestrune
{

// What a filter needs to know about its sample type. A float is one channel;
// a lane type that carries both channels of a stereo chain (StereoFrame)
// specialises this with pack (left, right) and lane (value, index), through
// which a filter on that type loads and stores the two channels' records.
template <typename Sample>
struct SampleLanes
{
    static Sample splat (float value) noexcept { return value; }
};

} // namespace kestrune
