#pragma once

#include <array>
#include <vector>

namespace kestrune
{

// Delays up to two channels by a whole number of samples: the dry copy that
// lines up with the oversampled wet path, and the bypassed signal, through
// the same ring so that switching between them keeps the signal continuous.
class LatencyDelay
{
public:
    static constexpr int kMaxChannels = 2;

    // Sizes the ring for latencySamples (0: a plain copy) and clears it.
    void prepare (int latencySamples);

    // Writes numSamples of each channel of in, delayed, to out; out may be in.
    void process (const float* const* in, float* const* out, int numChannels, int numSamples) noexcept;

    void reset() noexcept;

    int getLatency() const noexcept { return latency; }

private:
    std::array<std::vector<float>, kMaxChannels> rings;
    std::array<std::vector<float>, kMaxChannels> spareRings; // a long block's tail, then swapped with the ring
    int latency = 0;
    int position = 0;
};

} // namespace kestrune
