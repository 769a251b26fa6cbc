#include "core/LatencyDelay.h"

#include <algorithm>

namespace kestrune
{

void LatencyDelay::prepare (int latencySamples)
{
    latency = std::max (0, latencySamples);
    for (auto& ring : rings)
        ring.assign ((size_t)std::max (1, latency), 0.0f);
    position = 0;
}

void LatencyDelay::process (const float* const* in, float* const* out, int numChannels, int numSamples) noexcept
{
    if (latency == 0)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            if (out[ch] != in[ch])
                std::copy (in[ch], in[ch] + numSamples, out[ch]);
        return;
    }

    // The ring's sample goes out and the new one takes its place, so in and
    // out may be the same channel.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* ring = rings[(size_t)ch].data();
        const float* source = in[ch];
        float* target = out[ch];
        int pos = position;
        for (int i = 0; i < numSamples; ++i)
        {
            const float delayed = ring[pos];
            ring[pos] = source[i];
            target[i] = delayed;
            if (++pos == latency)
                pos = 0;
        }
    }
    position = (position + numSamples) % latency;
}

void LatencyDelay::reset() noexcept
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    position = 0;
}

} // namespace kestrune
