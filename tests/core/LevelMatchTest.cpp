#include "ProcessorTestSupport.h"

#include "core/LevelMatch.h"
#include "models/SSLMicPreCompressor.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrune
{
namespace
{

constexpr double kRate = 44100.0;
constexpr size_t kSlot = 4; // the model without compression: its gain is constant at low levels

class LevelMatchTrim : public testing::TestWithParam<float>
{
};

// A trim drives the slot harder or softer; the level match brings the slot's
// output back to the input's loudness, so its gain converges to the inverse of
// trim times the model's own gain.
TEST_P (LevelMatchTrim, ConvergesToTheInverseOfTheSlotsGain)
{
    const float trimDb = GetParam();
    constexpr float amplitude = 0.01f;
    constexpr double freq = 1000.0;

    KestruneProcessor proc;
    proc.solo[kSlot] = true;
    setParam (proc, "slot" + juce::String (kSlot) + "_trim", trimDb);
    proc.prepareToPlay (kRate, 512);

    auto buffer = makeSine (2, (int)kRate * 8, freq, kRate, amplitude);
    render (proc, buffer, 512);

    // The model's own gain at this level, measured on a separate instance.
    SSLMicPreCompressor model;
    model.prepare (2.0 * kRate, 1024);
    const float trimGain = std::pow (10.0f, 0.05f * trimDb);
    auto driven = makeSine (2, (int)kRate * 2, freq, 2.0 * kRate, amplitude * trimGain);
    model.process (driven);
    const double modelGain =
        amplitudeAt (driven, 0, (int)kRate, (int)kRate, freq, 2.0 * kRate) / (amplitude * trimGain);

    ProcessorProbe probe (proc);
    const double expectedGain = 1.0 / (trimGain * modelGain);
    EXPECT_NEAR (probe.slotMatch()[kSlot].gain / expectedGain, 1.0, 0.01);

    const int tail = (int)kRate;
    const double outDb = toDb (amplitudeAt (buffer, 0, buffer.getNumSamples() - tail, tail, freq, kRate) / amplitude);
    EXPECT_NEAR (outDb, lowShelfDb (freq, 80.0, 2.0, 0.7, 2.0 * kRate), 0.1);
}

INSTANTIATE_TEST_SUITE_P (Trims, LevelMatchTrim, testing::Values (-12.0f, 0.0f, 6.0f, 12.0f),
                          [] (const testing::TestParamInfo<float>& p)
                          { return (p.param < 0 ? "minus" : "") + std::to_string ((int)std::abs (p.param)) + "dB"; });

struct DecorrelationCase
{
    const char* name;
    int slots;      // audible slots, equal weights
    bool identical; // all slots carry the same signal
    float expectedGain;
};

class Decorrelation : public testing::TestWithParam<DecorrelationCase>
{
};

// The compensation stage on its own inputs: K-weighted slot outputs, the
// slots' weights and the reference's adaptation coefficient, at the
// processing rate of a 44.1 kHz host. N uncorrelated slots of weight 1/N sum
// to sqrt(N)/N of one slot's loudness, so the boost is sqrt(N); identical
// slots sum to one slot's loudness and need none.
TEST_P (Decorrelation, CompensatesTheLoudnessLostInTheSum)
{
    const auto& c = GetParam();
    LevelMatch stage;
    stage.prepare (2.0 * kRate);
    constexpr int n = 1024;
    constexpr int slotCount = LevelMatch::kSlots;

    juce::AudioBuffer<float> slots (2 * slotCount, n), weights (slotCount, n), out (2, n);
    const std::vector<float> refCoeff ((size_t)n, 0.002f);
    juce::Random rng (31);
    for (int block = 0; block < 40; ++block)
    {
        slots.clear();
        weights.clear();
        for (int k = 0; k < c.slots; ++k)
        {
            juce::FloatVectorOperations::fill (weights.getWritePointer (k), 1.0f / (float)c.slots, n);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    slots.setSample (2 * k + ch, i,
                                     c.identical && k > 0 ? slots.getSample (ch, i) : rng.nextFloat() - 0.5f);
        }
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (out.getWritePointer (ch), 1.0f, n);
        stage.compensate (slots.getArrayOfReadPointers(), weights.getArrayOfReadPointers(), refCoeff.data(),
                          out.getArrayOfWritePointers(), 2, 0, n);
    }

    EXPECT_NEAR (stage.outputGain.now, c.expectedGain, 0.03f);
    EXPECT_NEAR (out.getSample (0, n - 1), c.expectedGain, 0.03f);
    EXPECT_NEAR (out.getSample (1, n - 1), c.expectedGain, 0.03f);
}

INSTANTIATE_TEST_SUITE_P (Cases, Decorrelation,
                          testing::Values (DecorrelationCase{"twoUncorrelated", 2, false, 1.41421f},
                                           DecorrelationCase{"twoIdentical", 2, true, 1.0f},
                                           DecorrelationCase{"threeUncorrelated", 3, false, 1.6f}),
                          [] (const testing::TestParamInfo<DecorrelationCase>& p)
                          { return std::string (p.param.name); });

// After a 10 dB jump the reference speeds up and is matched within about 1.5 s;
// at its plain 3 s time constant it would need more than 4 s.
TEST (LevelMatch, CatchesUpQuicklyAfterALoudnessJump)
{
    KestruneProcessor proc;
    proc.prepareToPlay (kRate, 441);
    ProcessorProbe probe (proc);

    auto quiet = makeSine (2, (int)kRate * 10, 1000.0, kRate, 0.01f);
    render (proc, quiet, 441);
    const float settled = probe.refLoudness();

    const float target = 10.0f * settled * std::pow (10.0f, -0.1f); // within 1 dB of the new level
    double seconds = 0.0;
    for (int block = 0; block < 400 && probe.refLoudness() < target; ++block)
    {
        auto loud = makeSine (2, 441, 1000.0, kRate, 0.0316228f);
        render (proc, loud, 441);
        seconds += 0.01;
    }
    EXPECT_LT (seconds, 1.5);
    EXPECT_GT (seconds, 0.1);
}

TEST (LevelMatch, SilenceFreezesTheGains)
{
    KestruneProcessor proc;
    proc.prepareToPlay (kRate, 512);
    ProcessorProbe probe (proc);
    auto signal = makeSine (2, (int)kRate * 2, 300.0, kRate, 0.1f);
    render (proc, signal, 512);

    // Let the filter and oversampler tails die away first.
    juce::AudioBuffer<float> silence (2, (int)kRate);
    silence.clear();
    render (proc, silence, 512);

    const auto before = probe.slotMatch();
    const float ref = probe.refLoudness();
    silence.clear();
    render (proc, silence, 512);

    EXPECT_EQ (probe.refLoudness(), ref);
    for (size_t k = 0; k < 7; ++k)
    {
        EXPECT_EQ (probe.slotMatch()[k].energy, before[k].energy);
        EXPECT_EQ (probe.slotMatch()[k].gainTarget, before[k].gainTarget);
        EXPECT_NEAR (probe.slotMatch()[k].gain, before[k].gain, 1e-6f);
    }
}

// At the defaults all seven models are heard together; the level match and the
// decorrelation compensation keep the blend as loud as the input.
TEST (LevelMatch, AllSevenSlotsTogetherKeepTheInputLoudness)
{
    for (const float amplitude : {0.03f, 0.3f})
    {
        KestruneProcessor proc;
        proc.prepareToPlay (kRate, 512);
        const auto input = makeSine (2, (int)kRate * 8, 700.0, kRate, amplitude);
        auto output = input;
        render (proc, output, 512);

        const int tail = 2 * (int)kRate;
        const double gainDb = toDb (rms (output, 0, output.getNumSamples() - tail, tail) /
                                    rms (input, 0, input.getNumSamples() - tail, tail));
        EXPECT_NEAR (gainDb, 0.0, 0.3) << "amplitude " << amplitude;
    }
}

} // namespace
} // namespace kestrune
