#include "core/LatencyDelay.h"

#include <gtest/gtest.h>

#include <algorithm>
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

} // namespace
} // namespace kestrune
