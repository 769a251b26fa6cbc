/*
 * Checks how enabled flags, blends and solo flags turn into slot weights, and what is heard when
 * no slot is audible. The table of cases calls slotTargets directly, with no audio and no
 * prepareToPlay. The other tests prepare a processor, render sines and look at the output level,
 * the smoothers or the gain reduction meters. In the expected results the weights either add up to
 * 1 with no pass-through, or are all 0 with a pass-through of 1.
 */
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

namespace kestrune
{
namespace
{

// Inputs and expected results of one slotTargets call, with index k standing for slot k. The cases
// fill the fields by position, so their order here must match the table.
struct WeightCase
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::array<bool, 7> enabled;
    std::array<float, 7> blend;
    std::array<bool, 7> solo;
    std::array<float, 7> expected;
    float passThrough;
};

class SlotWeights : public testing::TestWithParam<WeightCase>
{
};

TEST_P (SlotWeights, AreTheNormalisedBlendsOfTheAudibleSlots)
{
    const auto& c = GetParam();
    KestruneProcessor proc;
    for (int k = 0; k < 7; ++k)
    {
        const auto prefix = "slot" + juce::String (k) + "_";
        setParam (proc, prefix + "enabled", c.enabled[(size_t)k] ? 1.0f : 0.0f);
        setParam (proc, prefix + "blend", c.blend[(size_t)k]);
        // Solo is a plain member of the processor and is written directly, not through a
        // parameter.
        proc.solo[(size_t)k] = c.solo[(size_t)k];
    }

    std::array<float, 7> targets{};
    std::array<bool, 7> active{};
    // One call fills both arrays and returns the pass-through target.
    EXPECT_FLOAT_EQ (proc.slotTargets (targets, active), c.passThrough);
    for (size_t k = 0; k < 7; ++k)
    {
        EXPECT_NEAR (targets[k], c.expected[k], 1e-6f) << "slot " << k;
        // A solo counts even when its slot is disabled. Soloing the disabled slot 3 therefore
        // leaves no active slot, instead of falling back to the other six.
        const bool anySolo = std::find (c.solo.begin(), c.solo.end(), true) != c.solo.end();
        EXPECT_EQ (active[k], c.enabled[k] && (!anySolo || c.solo[k])) << "slot " << k;
    }
}

constexpr std::array<bool, 7> kAllOn{true, true, true, true, true, true, true};
constexpr std::array<bool, 7> kNone{};
constexpr std::array<float, 7> kFull{1, 1, 1, 1, 1, 1, 1};
constexpr float kSeventh = 1.0f / 7.0f;

// In twoBlends the sum covers enabled slots only: 0.2 / (0.2 + 0.6) = 0.25 and 0.6 / 0.8 = 0.75. A
// lone solo divides by itself, 0.3 / 0.3 = 1, so its blend drops out. With all blends at zero
// there is no sum to divide by: the weights stay 0 and the pass-through is 1, although the slots
// still count as active.
INSTANTIATE_TEST_SUITE_P (Cases, SlotWeights,
                          testing::Values (WeightCase{"defaults",
                                                      kAllOn,
                                                      kFull,
                                                      kNone,
                                                      {kSeventh, kSeventh, kSeventh, kSeventh, kSeventh, kSeventh,
                                                       kSeventh},
                                                      0.0f},
                                           WeightCase{"twoBlends",
                                                      {true, false, true, false, false, false, false},
                                                      {0.2f, 1, 0.6f, 1, 1, 1, 1},
                                                      kNone,
                                                      {0.25f, 0, 0.75f, 0, 0, 0, 0},
                                                      0.0f},
                                           WeightCase{"soloIgnoresBlend",
                                                      kAllOn,
                                                      {1, 1, 1, 0.3f, 1, 1, 1},
                                                      {false, false, false, true, false, false, false},
                                                      {0, 0, 0, 1, 0, 0, 0},
                                                      0.0f},
                                           WeightCase{"soloOfDisabledSlot",
                                                      {true, true, true, false, true, true, true},
                                                      kFull,
                                                      {false, false, false, true, false, false, false},
                                                      {},
                                                      1.0f},
                                           WeightCase{"allDisabled", {}, kFull, kNone, {}, 1.0f},
                                           WeightCase{"allBlendsZero", kAllOn, {}, kNone, {}, 1.0f}),
                          [] (const testing::TestParamInfo<WeightCase>& p) { return std::string (p.param.name); });

// All slots disabled: after the 20 ms fade the output is the conditioned input
// through the output chain, which at the defaults is the fixed +2 dB low shelf
// at 80 Hz (the dynamic shelf stays at 0 dB at this level).
TEST (SlotMixer, WithNoAudibleSlotTheInputPassesThrough)
{
    constexpr double rate = 44100.0;
    KestruneProcessor proc;
    proc.prepareToPlay (rate, 512);

    setAllSlotsEnabled (proc, false);
    for (const double freq : {40.0, 1000.0, 8000.0})
    {
        auto buffer = makeSine (2, 44100, freq, rate, 0.01f);
        render (proc, buffer, 512);
        // Measures the second half only, well past the fade and the filters' settling. Its 22050
        // samples hold 20, 500 and 4000 whole cycles of the three frequencies.
        const double db = toDb (amplitudeAt (buffer, 0, 22050, 22050, freq, rate) / 0.01);
        // The shelf runs at twice the host rate, and its exact curve depends on that rate.
        EXPECT_NEAR (db, lowShelfDb (freq, 80.0, 2.0, 0.7, 2.0 * rate), 0.05) << freq << " Hz";
    }
    EXPECT_FLOAT_EQ (ProcessorProbe (proc).passThroughSmoother().getCurrentValue(), 1.0f);
}

TEST (SlotMixer, DisablingTheLastSlotFadesInThePassThroughIn20ms)
{
    constexpr double rate = 48000.0;
    KestruneProcessor proc;
    proc.prepareToPlay (rate, 480);
    ProcessorProbe probe (proc);

    // 100 ms with all slots on, so the fade starts from settled values: blends at 1/7 and
    // pass-through at 0.
    auto buffer = makeSine (2, 4800, 1000.0, rate, 0.1f);
    render (proc, buffer, 480);
    setAllSlotsEnabled (proc, false);

    // Each block of 480 host samples is 960 samples at the processing rate: a
    // 20 ms fade (1920 steps) is half done after one block and done after two.
    auto block = makeSine (2, 480, 1000.0, rate, 0.1f);
    render (proc, block, 480);
    EXPECT_NEAR (probe.passThroughSmoother().getCurrentValue(), 0.5f, 1e-4f);
    // The blend falls in a straight line from 1/7 to 0, so halfway it is 0.5/7, about 0.071.
    EXPECT_NEAR (probe.blendSmoothers()[0].getCurrentValue(), 0.5f / 7.0f, 1e-4f);
    // The block now holds the first call's output. That does no harm, since only the smoothers are
    // checked.
    render (proc, block, 480);
    EXPECT_FALSE (probe.passThroughSmoother().isSmoothing());
    EXPECT_FLOAT_EQ (probe.passThroughSmoother().getCurrentValue(), 1.0f);
    EXPECT_FLOAT_EQ (probe.blendSmoothers()[0].getCurrentValue(), 0.0f);
}

TEST (SlotMixer, InactiveSlotsShowNoGainReduction)
{
    KestruneProcessor proc;
    // All slots are enabled by default, so this solo is what makes the other six inactive.
    proc.solo[2] = true;
    proc.prepareToPlay (44100.0, 512);
    auto buffer = makeSine (2, 44100, 200.0, 44100.0, 0.9f);
    render (proc, buffer, 512);

    EXPECT_GT (proc.compressors[2]->meterGrDb.load(), 1.0f); // the soloed slot compresses this level
    // The comparison is exact: an inactive slot must report 0 dB, not a small leftover reading.
    for (size_t k : {0u, 1u, 3u, 4u, 5u, 6u})
        EXPECT_EQ (proc.compressors[k]->meterGrDb.load(), 0.0f) << "slot " << k;
}

} // namespace
} // namespace kestrune
