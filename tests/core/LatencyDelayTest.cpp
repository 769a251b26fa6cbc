#include "core/LatencyDelay.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kestrune
{
namespace
{

struct DelayCase
{
    int latency;
    int block; // samples per process call
    bool inPlace;
};

class LatencyDelayCase : public testing::TestWithParam<DelayCase>
{
};

// An impulse on each channel (at different times, so that crossed channels
// show) comes out exactly latency samples later, whatever the block size and
// whether the output is the input.
TEST_P (LatencyDelayCase, ImpulsesComeOutLatencySamplesLater)
{
    const auto& c = GetParam();
    constexpr int length = 400;
    constexpr int impulseAt[2] = {3, 11};
    LatencyDelay delay;
    delay.prepare (c.latency);

    std::vector<float> in[2], out[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        in[ch].assign (length, 0.0f);
        in[ch][(size_t)impulseAt[ch]] = 1.0f;
        out[ch] = c.inPlace ? in[ch] : std::vector<float> (length, -1.0f);
    }

    for (int offset = 0; offset < length; offset += c.block)
    {
        const int len = std::min (c.block, length - offset);
        const float* source[2] = {in[0].data() + offset, in[1].data() + offset};
        float* target[2] = {out[0].data() + offset, out[1].data() + offset};
        if (c.inPlace)
            source[0] = target[0], source[1] = target[1];
        delay.process (source, target, 2, len);
    }

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (out[ch][(size_t)i], i == impulseAt[ch] + c.latency ? 1.0f : 0.0f)
                << "channel " << ch << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Latencies, LatencyDelayCase,
                          testing::Values (DelayCase{0, 64, false}, DelayCase{0, 64, true}, DelayCase{1, 1, false},
                                           DelayCase{49, 64, false}, DelayCase{49, 7, true}, DelayCase{49, 400, true},
                                           DelayCase{98, 33, false}),
                          [] (const testing::TestParamInfo<DelayCase>& p)
                          {
                              return "latency" + std::to_string (p.param.latency) + "_block" +
                                     std::to_string (p.param.block) + (p.param.inPlace ? "_inPlace" : "");
                          });

// A reset empties the ring: what was in flight never comes out.
TEST (LatencyDelay, ResetDropsTheSamplesInFlight)
{
    LatencyDelay delay;
    delay.prepare (49);
    std::vector<float> left (40, 1.0f), right (40, -1.0f);
    float* channels[2] = {left.data(), right.data()};
    delay.process (channels, channels, 2, 40);

    delay.reset();
    std::fill (left.begin(), left.end(), 0.0f);
    std::fill (right.begin(), right.end(), 0.0f);
    for (int block = 0; block < 3; ++block)
    {
        delay.process (channels, channels, 2, 40);
        EXPECT_TRUE (std::all_of (left.begin(), left.end(), [] (float x) { return x == 0.0f; }));
        EXPECT_TRUE (std::all_of (right.begin(), right.end(), [] (float x) { return x == 0.0f; }));
    }
}

// Noise through blocks shorter and longer than the delay in turn (the ring
// stepped sample by sample, or a long block's copies), so that each path
// starts wherever the other left the ring: every sample comes out exactly
// latency samples later, in place or not.
TEST (LatencyDelay, NoiseComesOutDelayedWhateverTheBlockLengths)
{
    constexpr int kLatency = 49, kLength = 3000;
    const std::vector<std::vector<int>> patterns = {
        {49}, {50, 13}, {7, 512, 48, 1}, {100, 30, 30, 200}, {512}, {1, 2, 3, 49, 98, 97}};
    std::vector<float> x[2];
    juce::Random rng (5);
    for (auto& channel : x)
        for (int i = 0; i < kLength; ++i)
            channel.push_back (rng.nextFloat() - 0.5f);

    for (const bool inPlace : {false, true})
        for (const auto& sizes : patterns)
        {
            LatencyDelay delay;
            delay.prepare (kLatency);
            std::vector<float> in[2] = {x[0], x[1]}, out[2] = {x[0], x[1]};
            size_t next = 0;
            for (int offset = 0; offset < kLength;)
            {
                const int len = std::min (sizes[next++ % sizes.size()], kLength - offset);
                float* target[2] = {out[0].data() + offset, out[1].data() + offset};
                const float* source[2] = {inPlace ? target[0] : in[0].data() + offset,
                                          inPlace ? target[1] : in[1].data() + offset};
                delay.process (source, target, 2, len);
                offset += len;
            }

            for (int ch = 0; ch < 2; ++ch)
            {
                SCOPED_TRACE ((inPlace ? "in place, " : "") + std::string ("first block ") + std::to_string (sizes[0]) +
                              ", channel " + std::to_string (ch));
                for (int i = 0; i < kLength; ++i)
                    ASSERT_EQ (out[ch][(size_t)i], i < kLatency ? 0.0f : x[ch][(size_t)(i - kLatency)]) << i;
            }
        }
}

} // namespace
} // namespace kestrune
