#include "ModelTestSupport.h"
#include "models/Saturation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace kestrune
{
namespace
{

using test::kPi;

class ModelAtRate : public testing::TestWithParam<double>
{
protected:
    double sr() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P (ProcessingRates, ModelAtRate, testing::ValuesIn (test::kRates),
                          [] (const testing::TestParamInfo<double>& p)
                          { return std::to_string ((int)p.param) + "Hz"; });

auto constant (float level)
{
    return [level] (std::int64_t, int) { return level; };
}

auto sine (double f, float amplitude, double sr)
{
    return [=] (std::int64_t i, int)
    { return amplitude * static_cast<float> (std::sin (2.0 * kPi * f * static_cast<double> (i) / sr)); };
}

// Solves r = curve(10 - r) for the settled reduction r of a feedback model
// 10 dB above its threshold: the gain computer sees the level minus r.
double settledFeedbackReduction (const std::function<double (double)>& curve)
{
    double lo = 0.0, hi = 10.0;
    for (int i = 0; i < 100; ++i)
    {
        const double r = 0.5 * (lo + hi);
        (curve (10.0 - r) > r ? lo : hi) = r;
    }
    return 0.5 * (lo + hi);
}

TEST_P (ModelAtRate, FeedbackModelsSettleWhereTheFeedbackEquationBalances)
{
    struct Case
    {
        int slot;
        double thresholdDb;
        std::function<double (double)> curve;
        double approx;
    };
    const Case cases[] = {
        {6, -25.07, [] (double over) { return 11.0 * over; }, 9.17},
        {5, -25.11, [] (double over) { return (2.0 + 1.5 * (1.0 - std::exp (-over / 10.0))) * over; }, 7.04},
        {3, -26.21, [] (double over) { return 14.0 * (over - 10.0 * (1.0 - std::exp (-over / 10.0))); }, 6.73},
    };
    for (const auto& c : cases)
    {
        const double expected = settledFeedbackReduction (c.curve);
        EXPECT_NEAR (expected, c.approx, 0.005);
        auto model = test::makePreparedModel (c.slot, sr());
        const float meter =
            test::runModel (*model, test::samplesOf (1.5, sr()), constant (test::gainOfDb (c.thresholdDb + 10.0)));
        EXPECT_NEAR (meter, expected, 0.01) << model->getName();
    }
}

TEST_P (ModelAtRate, FeedbackAttackCoefficientsAreFloored)
{
    // With an attack multiplier far below the range the guard makes the time
    // instant, and the floor on the coefficient leaves a first-sample step of
    // (1 - floor) * target: the attack is never instant.
    struct Case
    {
        int slot;
        double thresholdDb, floor, target;
    };
    const Case cases[] = {
        {6, -25.07, 0.925, 110.0},
        {5, -25.11, 0.8, 10.0 * (2.0 + 1.5 * (1.0 - std::exp (-1.0)))},
        {3, -26.21, 0.94, 140.0 * std::exp (-1.0)},
    };
    for (const auto& c : cases)
    {
        auto model = test::makePreparedModel (c.slot, sr());
        model->setTimeMultipliers (0.001f, 1.0f);
        const float meter = test::runModel (*model, 1, constant (test::gainOfDb (c.thresholdDb + 10.0)));
        EXPECT_NEAR (meter, (1.0 - c.floor) * c.target, 2e-3) << model->getName();
    }
}

TEST_P (ModelAtRate, LA4KneePoints)
{
    struct Case
    {
        double overDb, reductionDb;
    };
    const Case cases[] = {
        {-5.0, 0.0}, {0.0, 0.71428573 * 25.0 / 20.0}, {5.0, 0.71428573 * 5.0}, {15.0, 0.71428573 * 15.0}};
    for (const auto& c : cases)
    {
        LA4Compressor model;
        model.prepare (sr(), 512);
        const float meter =
            test::runModel (model, test::samplesOf (2.0, sr()), constant (test::gainOfDb (-24.85 + c.overDb)));
        EXPECT_NEAR (meter, c.reductionDb, 1e-3) << c.overDb << " dB over";
    }
}

TEST_P (ModelAtRate, VSC3FullScaleSquareWave)
{
    VSC3Compressor model;
    model.prepare (sr(), 512);
    const float meter = test::runModel (model, test::samplesOf (1.0, sr()),
                                        [] (std::int64_t i, int) { return (i / 100) % 2 == 0 ? 1.0f : -1.0f; });
    EXPECT_NEAR (meter, 0.75 * 28.3, 0.01);
}

TEST_P (ModelAtRate, VSC3AttackIsInstantOnlyBelowTheGuard)
{
    // A full-scale step, one sample. Below multiplier 0.001 both the mean
    // square (10 ms) and the gain (0.1 ms) follow at once; at 0.25 (the
    // range's minimum) neither does.
    VSC3Compressor instant;
    instant.prepare (sr(), 512);
    instant.setTimeMultipliers (0.0005f, 1.0f);
    EXPECT_NEAR (test::runModel (instant, 1, constant (1.0f)), 0.75 * 28.3, 1e-3);

    VSC3Compressor slowest;
    slowest.prepare (sr(), 512);
    slowest.setTimeMultipliers (0.25f, 1.0f);
    const double ms = 1.0 - std::exp (-1.0 / (0.0025 * sr()));
    const double target = std::pow (10.0, -0.05 * 0.75 * (10.0 * std::log10 (ms) + 28.3));
    const double a = std::exp (-1.0 / (0.000025 * sr()));
    const double expected = -20.0 * std::log10 (a + (1.0 - a) * target);
    EXPECT_NEAR (test::runModel (slowest, 1, constant (1.0f)), expected, 1e-3);
    EXPECT_LT (expected, 3.0);
}

TEST_P (ModelAtRate, DistressorDetectorIgnoresLowFrequencies)
{
    // Only the detector is high-passed at 100 Hz (one pole), so a 60 Hz tone
    // is reduced by 0.95 times the detector's extra loss less than a 1 kHz tone.
    const auto reduction = [this] (double f)
    {
        DistressorCompressor model;
        model.prepare (sr(), 512);
        return test::runModel (model, test::samplesOf (1.0, sr()), sine (f, 0.5f, sr()), 2, nullptr, 0, 4096);
    };
    const auto detectorDb = [this] (double f)
    {
        const double p = std::exp (-2.0 * kPi * 100.0 / sr()), w = 2.0 * kPi * f / sr();
        return 20.0 * std::log10 (p * 2.0 * std::sin (w / 2.0) / std::sqrt (1.0 - 2.0 * p * std::cos (w) + p * p));
    };
    const double low = reduction (60.0), mid = reduction (1000.0);
    EXPECT_NEAR (mid, 0.95 * (20.0 * std::log10 (0.5) + 25.13 + detectorDb (1000.0)), 0.1);
    EXPECT_NEAR (mid - low, 0.95 * (detectorDb (1000.0) - detectorDb (60.0)), 0.3);
}

TEST_P (ModelAtRate, ModelsBelowThresholdOrWithoutCompressionReportNoReduction)
{
    // VCA and Distressor at -40 dBFS: gain exactly 1; the mic-pre at any level.
    struct Case
    {
        int slot;
        float amplitude;
    };
    for (const auto& c : {Case{1, 0.01f}, Case{2, 0.01f}, Case{4, 1.0f}, Case{4, 100.0f}})
    {
        auto model = test::makePreparedModel (c.slot, sr());
        float largest = 0.0f;
        test::runModel (*model, test::samplesOf (0.5, sr()),
                        [&] (std::int64_t i, int ch)
                        {
                            largest = std::max (largest, model->meterGrDb.load());
                            return sine (997.0 + 300.0 * ch, c.amplitude, sr()) (i, ch);
                        });
        EXPECT_EQ (largest, 0.0f) << model->getName() << " at " << c.amplitude;
        EXPECT_EQ (model->meterGrDb.load(), 0.0f);
    }
}

TEST_P (ModelAtRate, MicPreSoftClipCeiling)
{
    // Drive 3: a full-scale tone is held near tanh(3)/3 before the shaper and
    // the 3 kHz lift; louder input stays at the ceiling 1/3, which the lift
    // (at most +1.5 dB) and the shaper (+0.01) raise a little.
    const auto outputPeak = [this] (float amplitude)
    {
        SSLMicPreCompressor model;
        model.prepare (sr(), 512);
        std::vector<float> out;
        test::runModel (model, test::samplesOf (0.5, sr()), sine (1000.0, amplitude, sr()), 2, &out);
        float peak = 0.0f;
        for (size_t i = out.size() / 2; i < out.size(); ++i)
            peak = std::max (peak, std::abs (out[i]));
        return peak;
    };
    EXPECT_NEAR (outputPeak (1.0f), std::tanh (3.0) / 3.0, 0.03);
    const float ceiling = outputPeak (1000.0f);
    EXPECT_NEAR (ceiling / outputPeak (10.0f), 1.0, 0.01);
    EXPECT_GT (ceiling, 1.0 / 3.0);
    EXPECT_LT (ceiling, 1.0 / 3.0 * std::pow (10.0, 1.5 / 20.0) + 0.01);
    EXPECT_NEAR (outputPeak (0.01f), 0.01, 0.001);
}

TEST (Saturation, LinkedSoftClipKeepsTheChannelRatio)
{
    float left = 2.0f, right = -1.0f;
    softClipLinked (3.0f, left, right);
    EXPECT_FLOAT_EQ (left, std::tanh (6.0f) / 3.0f);
    EXPECT_FLOAT_EQ (right, -left / 2.0f);

    float tiny = 1e-7f, silent = 0.0f;
    softClipLinked (3.0f, tiny, silent);
    EXPECT_EQ (tiny, 1e-7f);
    EXPECT_EQ (silent, 0.0f);

    EXPECT_FLOAT_EQ (evenHarmonic (1.0f, 0.1f), 1.05f);
    EXPECT_FLOAT_EQ (evenHarmonic (-1.0f, 0.1f), -0.95f);
    EXPECT_EQ (evenHarmonic (0.0f, 0.5f), 0.0f);
}

TEST_P (ModelAtRate, FairchildTimeConstantPositionRisesOverTwoSecondsAndRelaxesOverFour)
{
    Fairchild670Compressor model;
    model.prepare (sr(), 512);
    const auto loud = constant (test::gainOfDb (-26.21 + 10.0));
    test::runModel (model, test::samplesOf (2.0, sr()), loud);
    EXPECT_NEAR (model.getTimeConstantPosition(), 1.0 - std::exp (-1.0), 0.003);

    test::runModel (model, test::samplesOf (8.0, sr()), loud);
    const float before = model.getTimeConstantPosition();
    test::runModel (model, test::samplesOf (4.0, sr()), constant (0.0f));
    EXPECT_NEAR (model.getTimeConstantPosition() / before, std::exp (-1.0), 0.003);
}

TEST_P (ModelAtRate, FairchildReleaseLengthensUnderSustainedCompression)
{
    // Reduction left after 0.5 s of silence, relative to the settled value:
    // near the fastest position the release is about 0.3 to 0.5 s, after ten
    // seconds of work it is above 20 s.
    const auto remaining = [this] (double compressSeconds)
    {
        Fairchild670Compressor model;
        model.prepare (sr(), 512);
        const float settled =
            test::runModel (model, test::samplesOf (compressSeconds, sr()), constant (test::gainOfDb (-26.21 + 10.0)));
        return test::runModel (model, test::samplesOf (0.5, sr()), constant (0.0f)) / settled;
    };
    EXPECT_LT (remaining (0.2), 0.45f);
    EXPECT_GT (remaining (10.0), 0.97f);
}

TEST_P (ModelAtRate, FairchildRecomputesTimeConstantsOnItsFirstSampleAfterReset)
{
    // Never given multipliers: the first sample runs at the fastest position
    // with multipliers 1, so the first step is (1 - timeCoeff(0.2*8.48)) * target.
    Fairchild670Compressor model;
    model.prepare (sr(), 512);
    const double c = std::exp (-1.0 / (0.2 * 8.48 * 0.001 * sr()));
    const float meter = test::runModel (model, 1, constant (test::gainOfDb (-26.21 + 10.0)));
    EXPECT_NEAR (meter, (1.0 - c) * 140.0 * std::exp (-1.0), 1e-3);
}

TEST_P (ModelAtRate, LA2ASlowStageHoldsHalfTheReduction)
{
    LA2ACompressor model;
    model.prepare (sr(), 512);
    const float settled =
        test::runModel (model, test::samplesOf (10.0, sr()), constant (test::gainOfDb (-25.11 + 10.0)));
    // 0.4 s after the input stops the fast stage (60 ms) is gone and half of
    // the slow stage remains. The slow stage x follows the fast one,
    // S*exp(-t/f), with T = 3 s: x = S*(T*exp(-t/T) - f*exp(-t/f)) / (T - f).
    const double t = 0.4, f = 0.06, slowT = 3.0;
    const float held = test::runModel (model, test::samplesOf (t, sr()), constant (0.0f));
    EXPECT_NEAR (held, 0.5 * settled * (slowT * std::exp (-t / slowT) - f * std::exp (-t / f)) / (slowT - f), 0.01);
}

} // namespace
} // namespace kestrune
