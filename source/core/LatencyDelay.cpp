#include "core/LatencyDelay.h"

#include <algorithm>
#include <cstring>

namespace kestrune
{

void LatencyDelay::prepare (int latencySamples)
{
    latency = std::max (0, latencySamples);
    for (auto& ring : rings)
        ring.assign ((size_t)std::max (1, latency), 0.0f);
    for (auto& ring : spareRings)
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

    // A block at least as long as the delay goes out as three copies: the
    // ring (from its oldest sample), then the block's head; its tail becomes
    // the ring. The tail goes to the spare ring first and the head moves with
    // memmove, so in and out may be the same channel.
    if (numSamples >= latency)
    {
        const auto l = (size_t)latency, head = (size_t)(numSamples - latency), pos = (size_t)position;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* const ring = rings[(size_t)ch].data();
            std::memcpy (spareRings[(size_t)ch].data(), in[ch] + head, l * sizeof (float));
            std::memmove (out[ch] + l, in[ch], head * sizeof (float));
            std::memcpy (out[ch], ring + pos, (l - pos) * sizeof (float));
            std::memcpy (out[ch] + (l - pos), ring, pos * sizeof (float));
            rings[(size_t)ch].swap (spareRings[(size_t)ch]);
        }
        position = 0;
        return;
    }

    // The ring's sample goes out and the new one takes its place, so in and
    // out may be the same channel. The block goes in runs up to the ring's
    // end, so that the loop has no wrap test and the compiler vectorises it
    // (the ring is never in nor out).
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* const ring = rings[(size_t)ch].data();
        const float* const source = in[ch];
        float* const target = out[ch];
        for (int i = 0, pos = position; i < numSamples;)
        {
            const int n = std::min (numSamples - i, latency - pos);
            float* const r = ring + pos;
            const float* const x = source + i;
            float* const y = target + i;
            for (int k = 0; k < n; ++k)
            {
                const float delayed = r[k];
                r[k] = x[k];
                y[k] = delayed;
            }
            i += n;
            pos = pos + n == latency ? 0 : pos + n;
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
