#include "core/HalfBandOversampler.h"
#include "models/simd/InstructionSet.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace kestrune
{
namespace
{

constexpr int kMaxBlock = 512;
constexpr int kLength = 6000;

// The oversampler the processor used to run, with the same settings.
struct Reference
{
    juce::dsp::Oversampling<float> stage{2, 1, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true,
                                         false};
    Reference() { stage.initProcessing ((size_t)kMaxBlock); }
};

std::vector<float> makeInput (const std::string& kind, int channel)
{
    std::vector<float> x ((size_t)kLength, 0.0f);
    juce::Random rng (7 + channel);
    for (int i = 0; i < kLength; ++i)
    {
        const double t = (double)i / kLength;
        if (kind == "impulse")
            x[(size_t)i] = i == 100 + 37 * channel ? 1.0f : 0.0f;
        else if (kind == "sweep") // 0 Hz up to the host Nyquist frequency over the run, at 0.9
            x[(size_t)i] = 0.9f * (float)std::sin (juce::MathConstants<double>::pi * kLength * t * t * 0.5);
        else
            x[(size_t)i] = 2.0f * rng.nextFloat() - 1.0f;
    }
    return x;
}

// A shaper applied in place between up- and down-sampling, so that the
// down-sampler sees a block other than the one the up-sampler wrote.
void shape (float* x, int n)
{
    for (int i = 0; i < n; ++i)
        x[i] = x[i] - 0.2f * x[i] * x[i] * x[i];
}

// Runs both oversamplers over the whole input in blocks of the given sizes
// (cycling through them) and returns the largest difference of the
// up-sampled and of the down-sampled samples.
void compare (const std::string& kind, int numChannels, const std::vector<int>& sizes)
{
    Reference reference;
    HalfBandOversampler oversampler;
    oversampler.prepare (kMaxBlock);

    std::vector<std::vector<float>> ours, theirs;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        ours.push_back (makeInput (kind, ch));
        theirs.push_back (ours.back());
    }

    float upError = 0.0f, downError = 0.0f;
    size_t next = 0;
    for (int offset = 0; offset < kLength;)
    {
        const int len = std::min (sizes[next++ % sizes.size()], kLength - offset);
        float* ourChannels[2] = {ours[0].data() + offset, numChannels > 1 ? ours[1].data() + offset : nullptr};
        float* theirChannels[2] = {theirs[0].data() + offset, numChannels > 1 ? theirs[1].data() + offset : nullptr};

        float* const* up = oversampler.processUp (ourChannels, numChannels, len);
        juce::dsp::AudioBlock<float> block (theirChannels, (size_t)numChannels, (size_t)len);
        auto theirUp = reference.stage.processSamplesUp (block);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            for (int i = 0; i < 2 * len; ++i)
                upError = std::max (upError, std::abs (up[ch][i] - theirUp.getSample (ch, i)));
            shape (up[ch], 2 * len);
            shape (theirUp.getChannelPointer ((size_t)ch), 2 * len);
        }

        oversampler.processDown (ourChannels, numChannels, len);
        reference.stage.processSamplesDown (block);
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < len; ++i)
                downError = std::max (downError, std::abs (ourChannels[ch][i] - theirChannels[ch][i]));
        offset += len;
    }

    EXPECT_LE (upError, 1e-6f);
    EXPECT_LE (downError, 1e-6f);
}

// Every sub-block length the processor passes, 1 to its prepared size: the
// fixed sizes hosts use, odd ones, and a run of irregular ones.
TEST (HalfBandOversampler, MatchesJuceOversamplingInEveryBlockSize)
{
    std::vector<int> irregular;
    juce::Random rng (11);
    for (int i = 0; i < 60; ++i)
        irregular.push_back (1 + rng.nextInt (kMaxBlock));

    const std::vector<std::vector<int>> patterns = {{1},  {2},   {3},   {15},  {16},     {17},
                                                    {64}, {100}, {511}, {512}, irregular};
    // The baseline build and the widest this processor runs.
    std::vector<InstructionSet::Loops> builds = {InstructionSet::Loops::baseline};
    if (InstructionSet::supported() != InstructionSet::Loops::baseline)
        builds.push_back (InstructionSet::supported());

    for (const auto build : builds)
    {
        InstructionSet::cap (build);
        for (const std::string kind : {"impulse", "sweep", "noise"})
            for (const int numChannels : {2, 1})
                for (const auto& sizes : patterns)
                {
                    SCOPED_TRACE (kind + ", " + std::to_string (numChannels) + " channels, first block " +
                                  std::to_string (sizes[0]) + ", build " + std::to_string ((int)build));
                    compare (kind, numChannels, sizes);
                }
    }
    InstructionSet::cap (InstructionSet::Loops::avx512);
}

// The latency JUCE reports, 49 host samples, is where an impulse comes out.
TEST (HalfBandOversampler, LatencyIsTheImpulseShift)
{
    Reference reference;
    HalfBandOversampler oversampler;
    oversampler.prepare (kMaxBlock);
    EXPECT_EQ (oversampler.getLatencyInSamples(), reference.stage.getLatencyInSamples());
    EXPECT_EQ (juce::roundToInt (oversampler.getLatencyInSamples()), 49);
    EXPECT_EQ (oversampler.upTaps(), 119);
    EXPECT_EQ (oversampler.downTaps(), 79);

    std::vector<float> x (256, 0.0f);
    x[10] = 1.0f;
    float* channels[1] = {x.data()};
    oversampler.processUp (channels, 1, 256);
    oversampler.processDown (channels, 1, 256);
    const auto peak =
        std::max_element (x.begin(), x.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
    EXPECT_EQ (peak - x.begin(), 10 + 49);
    EXPECT_NEAR (*peak, 1.0f, 0.05f); // the impulse is full-band; the filters pass up to 0.45 of the host rate
}

// reset returns the oversampler to silence: a block after it is the same as
// the first block of a fresh oversampler.
TEST (HalfBandOversampler, ResetClearsTheHistory)
{
    HalfBandOversampler used, fresh;
    used.prepare (kMaxBlock);
    fresh.prepare (kMaxBlock);

    auto noise = makeInput ("noise", 0);
    float* channels[1] = {noise.data()};
    used.processUp (channels, 1, 300);
    used.processDown (channels, 1, 300);
    used.reset();

    auto a = makeInput ("sweep", 0);
    auto b = a;
    float* ca[1] = {a.data()};
    float* cb[1] = {b.data()};
    used.processUp (ca, 1, 200);
    used.processDown (ca, 1, 200);
    fresh.processUp (cb, 1, 200);
    fresh.processDown (cb, 1, 200);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ (a[(size_t)i], b[(size_t)i]) << i;
}

// The wider builds lay the same sums out differently (the AVX-512 build in
// tiles of 256 and 512 outputs with the lanes across the tile, the rest of a
// block as the other builds do), so every build must give the baseline
// build's samples bit for bit, up and down, for blocks that start and end
// anywhere against the tiles.
TEST (HalfBandOversampler, EveryBuildGivesTheBaselineSamples)
{
    constexpr int kPrepared = 4096, kRun = 3 * kPrepared;
    const std::vector<std::vector<int>> patterns = {
        {512}, {256}, {4096}, {768}, {1000, 16, 300, 2500}, {255, 257, 513, 511, 4095}, {64}, {17, 4000}};

    // Returns the up-sampled and the down-sampled samples of both channels, one run after another.
    const auto run = [] (InstructionSet::Loops build, const std::vector<int>& sizes)
    {
        InstructionSet::cap (build);
        HalfBandOversampler oversampler;
        oversampler.prepare (kPrepared);
        std::vector<float> x[2];
        juce::Random rng (3);
        for (auto& channel : x)
            for (int i = 0; i < kRun; ++i)
                channel.push_back (2.0f * rng.nextFloat() - 1.0f);

        std::vector<float> samples;
        size_t next = 0;
        for (int offset = 0; offset < kRun;)
        {
            const int len = std::min (sizes[next++ % sizes.size()], kRun - offset);
            float* channels[2] = {x[0].data() + offset, x[1].data() + offset};
            float* const* up = oversampler.processUp (channels, 2, len);
            for (float* channel : {up[0], up[1]})
            {
                shape (channel, 2 * len);
                samples.insert (samples.end(), channel, channel + 2 * len);
            }
            oversampler.processDown (channels, 2, len);
            offset += len;
        }
        for (const auto& channel : x)
            samples.insert (samples.end(), channel.begin(), channel.end());
        return samples;
    };

    for (const auto& sizes : patterns)
    {
        const auto expected = run (InstructionSet::Loops::baseline, sizes);
        for (const auto build : {InstructionSet::Loops::avx2, InstructionSet::Loops::avx512})
        {
            if (build > InstructionSet::supported())
                continue;
            const auto samples = run (build, sizes);
            ASSERT_EQ (samples.size(), expected.size());
            size_t differing = 0;
            for (size_t i = 0; i < samples.size(); ++i)
                differing += std::memcmp (&samples[i], &expected[i], sizeof (float)) != 0;
            EXPECT_EQ (differing, 0u) << "build " << (int)build << ", first block " << sizes[0];
        }
    }
    InstructionSet::cap (InstructionSet::Loops::avx512);
}

} // namespace
} // namespace kestrune
