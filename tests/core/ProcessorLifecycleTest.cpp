/*
 * Follows the processor through prepareToPlay and reset and checks the state each leaves behind:
 * rates, latency, block size, filter memories, smoother ramps and starting gains. ProcessorProbe
 * exposes the internals, while rendered audio confirms that they have the intended effect. Sample
 * comparisons are exact and use seeded noise, so two processors must run in identical states to
 * pass. Where a parameter is set after prepareToPlay, a reset follows so that its smoother does
 * not ramp during the check.
 */
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kestrune
{
namespace
{

// Counts the steps a smoother needs for a ramp to a new target.
int rampSteps (juce::SmoothedValue<float>& smoother)
{
    // The target must differ from the current value, or no ramp starts and the count is 0. The
    // smoother is left at the new target, one above where it was.
    smoother.setTargetValue (smoother.getCurrentValue() + 1.0f);
    int steps = 0;
    while (smoother.isSmoothing())
    {
        smoother.getNextValue();
        ++steps;
    }
    return steps;
}

struct RateCase
{
    double rate;
    bool oversampled;
    // Twice the host rate when oversampled, otherwise the host rate itself.
    double osRate;
};

class PrepareRate : public testing::TestWithParam<RateCase>
{
};

// The limit is inclusive: 50000 Hz is still oversampled and 50001 Hz is not.
TEST_P (PrepareRate, OversamplesUpTo50kHzAndReportsTheLatency)
{
    const auto c = GetParam();
    KestruneProcessor proc;
    proc.prepareToPlay (c.rate, 512);
    ProcessorProbe probe (proc);

    EXPECT_EQ (probe.useOversampling(), c.oversampled);
    EXPECT_DOUBLE_EQ (probe.osRate(), c.osRate);
    EXPECT_EQ (proc.getLatencySamples(), probe.latency());
    const int latency = proc.getLatencySamples();
    if (c.oversampled)
        EXPECT_GT (latency, 0);
    else
        EXPECT_EQ (latency, 0);

    // The dry path is the reported latency long on both channels: at mix 0
    // the output is the input shifted by exactly that many samples, across
    // host blocks, and unchanged where nothing is oversampled.
    setParam (proc, "mix", 0.0f);
    // Makes the mix jump to 0. Without it the ramp down from the default of 1 would blend
    // processed signal into the first samples and break the exact comparison.
    proc.reset();
    auto output = makeSignal (2, 4096, [rng = juce::Random (3)] (int, int) mutable { return rng.nextFloat() - 0.5f; });
    // render overwrites its buffer, so the input is copied first.
    const auto input = output;
    render (proc, output, 512);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (ch, i), i < latency ? 0.0f : input.getSample (ch, i - latency))
                << "channel " << ch << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Rates, PrepareRate,
                          testing::Values (RateCase{44100.0, true, 88200.0}, RateCase{48000.0, true, 96000.0},
                                           RateCase{50000.0, true, 100000.0}, RateCase{50001.0, false, 50001.0},
                                           RateCase{96000.0, false, 96000.0}),
                          [] (const testing::TestParamInfo<RateCase>& p)
                          { return std::to_string ((int)p.param.rate) + "Hz"; });

TEST (ProcessorLifecycle, SmallBlocksAreRaisedTo16)
{
    KestruneProcessor proc;
    proc.prepareToPlay (48000.0, 8);
    ProcessorProbe probe (proc);

    EXPECT_EQ (probe.maxBlock(), 16);

    // Host blocks of 8 and of the raised 16 come out as from a processor
    // prepared for large blocks: every stage's buffer holds a whole block.
    KestruneProcessor large;
    // Both processors live through the two passes and receive the same signals in the same order,
    // so their histories stay equal and the second pass can still be compared exactly.
    large.prepareToPlay (48000.0, 512);
    for (const int block : {8, 16})
    {
        SCOPED_TRACE (block);
        auto output =
            makeSignal (2, 9600, [rng = juce::Random (block)] (int, int) mutable { return rng.nextFloat() - 0.5f; });
        auto reference = output;
        render (proc, output, block);
        render (large, reference, block);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (ch, i), reference.getSample (ch, i))
                    << "channel " << ch << " sample " << i;
    }

    // Above the minimum the size is taken as given: 17 is not rounded up to a power of two.
    proc.prepareToPlay (48000.0, 17);
    EXPECT_EQ (probe.maxBlock(), 17);
}

TEST (ProcessorLifecycle, PreparingTwiceGivesIdenticalCoefficientsAndClearMemories)
{
    KestruneProcessor proc;
    proc.prepareToPlay (44100.0, 256);
    // Noise fills the filter memories and moves the level match, so the second prepareToPlay has
    // real state to clear.
    auto noise = makeSignal (2, 4096, [rng = juce::Random (7)] (int, int) mutable { return rng.nextFloat() - 0.5f; });
    render (proc, noise, 256);

    ProcessorProbe probe (proc);
    proc.prepareToPlay (44100.0, 256);
    probe.forEachSection (
        [&] (const char* name, bool, const Biquad& s)
        {
            EXPECT_EQ (s.x1, 0.0f) << name;
            EXPECT_EQ (s.x2, 0.0f) << name;
            EXPECT_EQ (s.y1, 0.0f) << name;
            EXPECT_EQ (s.y2, 0.0f) << name;
        });

    // A processor prepared once must continue exactly like one prepared after use.
    KestruneProcessor fresh;
    fresh.prepareToPlay (44100.0, 256);
    EXPECT_EQ (probe.refLoudness(), ProcessorProbe (fresh).refLoudness());

    // Rendering both catches leftovers that the probe checks above do not read, such as delay
    // lines, since any difference in state can show up in the samples.
    auto used = makeSignal (2, 8192, [rng = juce::Random (11)] (int, int) mutable { return rng.nextFloat() - 0.5f; });
    auto reference = used;
    render (proc, used, 256);
    render (fresh, reference, 256);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < used.getNumSamples(); ++i)
            ASSERT_EQ (used.getSample (ch, i), reference.getSample (ch, i)) << "channel " << ch << " sample " << i;
}

// reset must work on the members' initial values. The pre-gain ramp is 882 steps here, not the
// 1764 it would take at an oversampled 88200 Hz.
TEST (ProcessorLifecycle, ResetBeforePrepareUsesDefaultRates)
{
    KestruneProcessor proc;
    proc.reset();
    ProcessorProbe probe (proc);

    EXPECT_EQ (rampSteps (probe.mixSmoother()), 882);     // 0.02 s at 44100 Hz
    EXPECT_EQ (rampSteps (probe.preGainSmoother()), 882); // osRate 44100 until the first prepare
    EXPECT_EQ (rampSteps (probe.trimSmoothers()[3]), 882);
}

TEST (ProcessorLifecycle, ResetSnapsRunningRampsToTheParameters)
{
    KestruneProcessor proc;
    proc.prepareToPlay (48000.0, 512);
    ProcessorProbe probe (proc);

    // Both ramps last 0.02 s, but mix runs at the host rate, 0.02 * 48000 = 960, and pre-gain at
    // the oversampled rate, 0.02 * 96000 = 1920.
    EXPECT_EQ (rampSteps (probe.mixSmoother()), 960);
    EXPECT_EQ (rampSteps (probe.preGainSmoother()), 1920);

    setParam (proc, "pre_gain", 6.0f);
    setParam (proc, "mix", 0.25f);
    // Starts a ramp towards a value that matches no parameter, so reset has to both stop it and
    // take the gain from pre_gain.
    probe.preGainSmoother().setTargetValue (0.1f);
    proc.reset();

    EXPECT_FALSE (probe.preGainSmoother().isSmoothing());
    EXPECT_FALSE (probe.mixSmoother().isSmoothing());
    // 6 dB as a linear gain: 10^(6/20) = 1.99526.
    EXPECT_NEAR (probe.preGainSmoother().getCurrentValue(), 1.99526f, 1e-4f);
    EXPECT_FLOAT_EQ (probe.mixSmoother().getCurrentValue(), 0.25f);
}

TEST (ProcessorLifecycle, AllSlotsDisabledSnapsToPassThrough)
{
    KestruneProcessor proc;
    // Disabled before prepareToPlay, so the smoothers must start at their end values instead of
    // fading there: pass-through fully open and each slot's blend at 0.
    setAllSlotsEnabled (proc, false);
    proc.prepareToPlay (44100.0, 512);
    ProcessorProbe probe (proc);

    EXPECT_FLOAT_EQ (probe.passThroughSmoother().getCurrentValue(), 1.0f);
    for (auto& blend : probe.blendSmoothers())
        EXPECT_FLOAT_EQ (blend.getCurrentValue(), 0.0f);
}

TEST (ProcessorLifecycle, LevelMatchStartsAtEachModelsMakeup)
{
    KestruneProcessor proc;
    proc.prepareToPlay (44100.0, 512);
    ProcessorProbe probe (proc);

    // Stereo layout: an energy of 3e-8 per channel.
    EXPECT_FLOAT_EQ (probe.refLoudness(), 6e-8f);
    for (size_t k = 0; k < 7; ++k)
    {
        // The makeup in dB as a linear gain, for example 6 dB gives 1.99526.
        const float g = std::pow (10.0f, 0.05f * proc.compressors[k]->getMakeupDb());
        EXPECT_NEAR (probe.slotMatch()[k].gain, g, 1e-5f * g);
        // A slot's energy is stored before its gain, and gain acts on energy squared, so energy *
        // g * g must equal the reference. With 6 dB of makeup the energy starts near 6e-8 / 3.981
        // = 1.507e-8. Starting from this balance, the level match has no initial error to correct.
        EXPECT_NEAR (probe.slotMatch()[k].energy * g * g, 6e-8f, 1e-12f);
    }
}

} // namespace
} // namespace kestrune
