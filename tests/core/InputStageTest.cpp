#include "ProcessorTestSupport.h"

#include "core/InputStage.h"

#include <gtest/gtest.h>

namespace kestrune
{
namespace
{

constexpr double kRate = 88200.0;

class InputStagePreGain : public testing::TestWithParam<float>
{
};

// With both cut filters at the ends of their ranges (off), the conditioned
// signal is the input times the pre gain, bit for bit: 10^(dB/20) in float.
TEST_P (InputStagePreGain, CutFiltersAtTheirEndsLeaveOnlyTheGain)
{
    const float dB = GetParam();
    InputStage stage;
    stage.prepare (kRate, 256);
    stage.snap (dB);
    const float gain = juce::Decibels::decibelsToGain (dB);

    const auto input = makeSignal (2, 256, [] (int i, int ch) { return std::sin (0.05f * (float)i + (float)ch); });
    stage.process (input.getArrayOfReadPointers(), 2, 256, {dB, 20.0f, 20000.0f});

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (stage.conditioned.getSample (ch, i), input.getSample (ch, i) * gain) << ch << " " << i;
}

INSTANTIATE_TEST_SUITE_P (Gains, InputStagePreGain, testing::Values (0.0f, -6.0f, 12.5f),
                          [] (const testing::TestParamInfo<float>& p)
                          { return (p.param < 0.0f ? "minus" : "plus") + std::to_string ((int)std::abs (p.param)); });

// Silence freezes the reference: its level stays at the seed and its step is 0,
// so the level match neither drifts nor adapts while nothing plays.
TEST (InputStage, SilenceFreezesTheReference)
{
    InputStage stage;
    stage.prepare (kRate, 512);
    stage.snap (0.0f);
    stage.seedReference (6e-8f);

    const auto silence = makeSignal (2, 512, [] (int, int) { return 0.0f; });
    stage.process (silence.getArrayOfReadPointers(), 2, 512, {0.0f, 20.0f, 20000.0f});
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_EQ (stage.referenceLevel[(size_t)i], 6e-8f);
        ASSERT_EQ (stage.referenceStep[(size_t)i], 0.0f);
    }

    // A loud tone moves it, with a step no larger than 0.01.
    const auto tone = makeSine (2, 512, 1000.0, kRate, 0.5f);
    stage.process (tone.getArrayOfReadPointers(), 2, 512, {0.0f, 20.0f, 20000.0f});
    EXPECT_GT (stage.referenceLevel[511], 6e-8f);
    EXPECT_GT (stage.referenceStep[511], 0.0f);
    EXPECT_LE (stage.referenceStep[511], 0.01f);
}

} // namespace
} // namespace kestrune
