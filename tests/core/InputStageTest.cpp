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

} // namespace
} // namespace kestrune
