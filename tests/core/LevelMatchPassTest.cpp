#include "core/LevelMatch.h"
#include "models/FilterDesign.h"
#include "models/TimeConstants.h"
#include "models/simd/InstructionSet.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kestrune
{
namespace
{

constexpr int kSlots = LevelMatch::kSlots;
constexpr double kRate = 88200.0;
constexpr int kLength = 3000;

// Inputs of one pass over the whole run: seven slot outputs of different
// loudness and correlation, blends that ramp for a while, and a conditioned
// signal that starts barely above silence (the reference freezes on some
// samples and stays below the gain-update threshold), rises, falls silent
// and jumps 15 dB (the reference speeds up).
struct Scene
{
    std::vector<std::vector<float>> slots; // 2k left, 2k + 1 right
    std::vector<std::vector<float>> blends;
    std::vector<float> conditioned[2];

    Scene()
    {
        juce::Random rng (5);
        slots.assign (2 * kSlots, std::vector<float> ((size_t)kLength));
        blends.assign (kSlots, std::vector<float> ((size_t)kLength));
        for (auto& channel : conditioned)
            channel.resize ((size_t)kLength);
        for (int i = 0; i < kLength; ++i)
        {
            const float common = rng.nextFloat() - 0.5f;
            for (int k = 0; k < kSlots; ++k)
            {
                const float level = 0.1f + 0.15f * (float)k;
                for (int ch = 0; ch < 2; ++ch)
                    slots[(size_t)(2 * k + ch)][(size_t)i] = level * (0.6f * common + 0.4f * (rng.nextFloat() - 0.5f)) *
                                                             (float)std::sin (0.001 * i * (k + 1) + ch);
                blends[(size_t)k][(size_t)i] =
                    i < 900 ? (float)(k + 1) * (float)i / 900.0f / 28.0f : (float)(k + 1) / 28.0f;
            }
            const float drive = i < 400 ? 2e-5f : i < 1200 ? 0.05f : i < 1350 ? 0.0f : 0.3f;
            for (int ch = 0; ch < 2; ++ch)
                conditioned[ch][(size_t)i] =
                    drive * (float)std::sin (0.02 * i * (ch + 1)) + drive * (rng.nextFloat() - 0.5f);
        }
    }
};

// The reference loudness written out one sample at a time: the conditioned
// signal K-weighted per channel (shelf, then high-pass), its energy
// kL·kL + kR·kR (kL·kL in mono) followed with 3 s, sped up by the 0.7 s
// envelope's burst and decaying back with 0.3 s, frozen below 1e-9.
struct ReferenceFollower
{
    Biquad shelf[2], highPass[2];
    float loudness = 6e-8f, envFast = 6e-8f, envSlow = 6e-8f, speed = 1.0f;
    const float slow = followerStep (3.0, kRate), fast = followerStep (0.7, kRate),
                speedDecay = followerStep (0.3, kRate);
    // What the scene reached: samples frozen, adapting below the gain-update threshold, sped up.
    int frozen = 0, belowThreshold = 0, spedUp = 0;

    ReferenceFollower()
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            shelf[ch] = designHighShelf (kRate, 1682.0, 4.0, 0.7071);
            highPass[ch] = designHighPass (kRate, 38.1, 0.5);
        }
    }

    // The reference's level and step at sample i.
    void step (const Scene& s, int numChannels, int i, float& level, float& coeff)
    {
        step (s.conditioned, numChannels, i, level, coeff);
    }

    void step (const std::vector<float>* conditioned, int numChannels, int i, float& level, float& coeff)
    {
        float e = 0.0f;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float k = highPass[ch].process (shelf[ch].process (conditioned[ch][(size_t)i]));
            e += k * k;
        }
        float z = 0.0f;
        if (e > 1e-9f)
        {
            envFast += (e - envFast) * fast;
            envSlow += (e - envSlow) * slow;
            const float q = envFast / std::max (1e-20f, envSlow) - 1.5f;
            const float burst = q > 0.0f ? std::min (20.0f * q + 1.0f, 40.0f) : 1.0f;
            speed = std::max (speed + (1.0f - speed) * speedDecay, burst);
            z = std::min (slow * speed, 0.01f);
            loudness += (e - loudness) * z;
        }
        level = loudness;
        coeff = z;
        frozen += z == 0.0f ? 1 : 0;
        belowThreshold += z > 0.0f && loudness <= 1e-7f ? 1 : 0;
        spedUp += speed > 2.0f ? 1 : 0;
    }
};

LevelMatch makeStage()
{
    LevelMatch stage;
    stage.prepare (kRate);
    std::array<float, kSlots> makeup{};
    for (int k = 0; k < kSlots; ++k)
        makeup[(size_t)k] = 0.5f + 0.25f * (float)k;
    stage.seed (6e-8f, makeup);
    return stage;
}

// The slot step written out one slot and one sample at a time, then the
// decorrelation compensation on its buffers.
void referencePass (LevelMatch& stage, ReferenceFollower& reference, const Scene& s, int numChannels,
                    int controlCounter, int start, int len, std::vector<float>* out)
{
    std::vector<std::vector<float>> kWeighted (2 * kSlots, std::vector<float> ((size_t)len, 0.0f));
    std::vector<std::vector<float>> weights (kSlots, std::vector<float> ((size_t)len));
    std::vector<float> refCoeff ((size_t)len);
    for (int t = 0; t < len; ++t)
    {
        const int i = start + t;
        float ref;
        reference.step (s, numChannels, i, ref, refCoeff[(size_t)t]);
        float sum[2] = {0.0f, 0.0f};
        for (int k = 0; k < kSlots; ++k)
        {
            auto& slot = stage.slots[(size_t)k];
            using S = LevelMatch::SlotMatch;
            const float xL = s.slots[(size_t)(2 * k)][(size_t)i];
            const float xR = s.slots[(size_t)(2 * k + 1)][(size_t)i];
            const float kL = slot.filters[S::highPassLeft].process (slot.filters[S::shelfLeft].process (xL));
            const float kR = numChannels > 1
                                 ? slot.filters[S::highPassRight].process (slot.filters[S::shelfRight].process (xR))
                                 : 0.0f;
            kWeighted[(size_t)(2 * k)][(size_t)t] = kL;
            kWeighted[(size_t)(2 * k + 1)][(size_t)t] = kR;
            slot.energy = slot.energy + (kL * kL + kR * kR - slot.energy) * refCoeff[(size_t)t];
            if (((controlCounter + t) & 15) == 0 && ref > 1e-7f)
                slot.gainTarget = juce::jlimit (0.25f, 15.85f, std::sqrt (ref / std::max (1e-20f, slot.energy)));
            slot.gain = slot.gain + (slot.gainTarget - slot.gain) * stage.gainStep;
            const float w = slot.gain * s.blends[(size_t)k][(size_t)i];
            weights[(size_t)k][(size_t)t] = w;
            sum[0] += w * xL;
            sum[1] += w * xR;
        }
        for (int ch = 0; ch < numChannels; ++ch)
            out[ch][(size_t)i] = sum[ch];
    }

    std::vector<const float*> k (2 * kSlots), w (kSlots);
    for (size_t n = 0; n < k.size(); ++n)
        k[n] = kWeighted[n].data();
    for (size_t n = 0; n < w.size(); ++n)
        w[n] = weights[n].data();
    float* channels[2] = {out[0].data() + start, out[1].data() + start};
    stage.compensate (k.data(), w.data(), refCoeff.data(), channels, numChannels, controlCounter, len);
}

void fusedPass (LevelMatch& stage, const Scene& s, int numChannels, int controlCounter, int start, int len,
                std::vector<float>* out)
{
    std::vector<const float*> slots (2 * kSlots), blends (kSlots);
    for (size_t n = 0; n < slots.size(); ++n)
        slots[n] = s.slots[n].data() + start;
    for (size_t n = 0; n < blends.size(); ++n)
        blends[n] = s.blends[n].data() + start;

    // Past the ramps every blend holds still, and the pass takes them as one value each.
    std::array<float, kSlots> steady{};
    const bool isSteady = start >= 900;
    for (size_t n = 0; n < steady.size(); ++n)
        steady[n] = s.blends[n][(size_t)start];

    float* channels[2] = {out[0].data() + start, numChannels > 1 ? out[1].data() + start : nullptr};
    const float* conditioned[2] = {s.conditioned[0].data() + start, s.conditioned[1].data() + start};
    const LevelMatch::Block block{slots.data(),
                                  isSteady ? nullptr : blends.data(),
                                  isSteady ? steady.data() : nullptr,
                                  channels,
                                  conditioned,
                                  controlCounter,
                                  len};
    stage.process (block);
}

// The fused pass gives the samples and the state of the reference and the
// slot step followed by the compensation, bit for bit, in every build this
// processor runs, stereo and mono, in uneven blocks: the reference it tracks
// in its eighth lane is the one followed on its own, and that lane reaches
// no slot's gain, energy, cross-energy or sum.
TEST (LevelMatchPass, EqualsTheSlotStepThenTheCompensation)
{
    const Scene scene;
    std::vector<InstructionSet::Loops> builds;
    for (const auto build :
         {InstructionSet::Loops::baseline, InstructionSet::Loops::avx2, InstructionSet::Loops::avx512})
        if (build <= InstructionSet::supported())
            builds.push_back (build);

    for (const auto build : builds)
        for (const int numChannels : {2, 1})
        {
            SCOPED_TRACE (std::to_string (numChannels) + " channels, build " + std::to_string ((int)build));
            InstructionSet::cap (build);
            LevelMatch fused = makeStage(), reference = makeStage();
            ReferenceFollower follower;
            std::vector<float> fusedOut[2], referenceOut[2];
            for (int ch = 0; ch < 2; ++ch)
            {
                fusedOut[ch].assign ((size_t)kLength, 0.0f);
                referenceOut[ch].assign ((size_t)kLength, 0.0f);
            }

            int controlCounter = 0;
            const int sizes[] = {100, 37, 512, 1, 250, 63, 900};
            for (int start = 0, n = 0; start < kLength; ++n)
            {
                // Cut at 900 so that the steady blends start with a block.
                int len = std::min (sizes[n % 7], kLength - start);
                if (start < 900)
                    len = std::min (len, 900 - start);
                fusedPass (fused, scene, numChannels, controlCounter, start, len, fusedOut);
                referencePass (reference, follower, scene, numChannels, controlCounter, start, len, referenceOut);
                controlCounter = (controlCounter + len) % 32;
                start += len;
            }
            InstructionSet::cap (InstructionSet::Loops::avx512);

            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < kLength; ++i)
                    ASSERT_EQ (fusedOut[ch][(size_t)i], referenceOut[ch][(size_t)i])
                        << "channel " << ch << " sample " << i;
            for (int k = 0; k < kSlots; ++k)
            {
                EXPECT_EQ (fused.slots[(size_t)k].energy, reference.slots[(size_t)k].energy);
                EXPECT_EQ (fused.slots[(size_t)k].gain, reference.slots[(size_t)k].gain);
                EXPECT_EQ (fused.slots[(size_t)k].gainTarget, reference.slots[(size_t)k].gainTarget);
                for (size_t f = 0; f < 4; ++f)
                    EXPECT_EQ (fused.slots[(size_t)k].filters[f].y1, reference.slots[(size_t)k].filters[f].y1);
            }
            EXPECT_EQ (fused.covariance, reference.covariance);
            EXPECT_EQ (fused.reference.loudness, follower.loudness);
            EXPECT_EQ (fused.reference.envFast, follower.envFast);
            EXPECT_EQ (fused.reference.envSlow, follower.envSlow);
            EXPECT_EQ (fused.reference.speed, follower.speed);
            const Biquad* own[4] = {&follower.shelf[0], &follower.highPass[0], &follower.shelf[1],
                                    &follower.highPass[1]};
            for (size_t f = 0; f < (numChannels > 1 ? 4u : 2u); ++f)
                EXPECT_EQ (fused.reference.filters[f].y1, own[f]->y1);
            EXPECT_EQ (fused.outputGain, reference.outputGain);
            // The scene does drive the compensation above 1 and the reference
            // through its freeze, its threshold and its burst.
            EXPECT_GT (fused.outputGain.now, 1.01f);
            EXPECT_GT (follower.frozen, 0);
            EXPECT_GT (follower.belowThreshold, 0);
            EXPECT_GT (follower.spedUp, 0);
        }
}

// After a burst the speed decays to where its decay step rounds away, a
// little above 1, and stays there while no burst comes; a later burst speeds
// it up again. The pass's reference keeps the one followed on its own through
// that, block after block, in every build, stereo and mono: a louder passage,
// 6 s of it to settle, a quieter one (no burst) and a loud one again.
TEST (LevelMatchReference, SettlesAfterABurstAndSpeedsUpAgain)
{
    constexpr int block = 512;
    const int length = (int)(7.5 * kRate) / block * block;
    std::vector<float> conditioned[2];
    juce::Random rng (11);
    for (auto& channel : conditioned)
    {
        channel.resize ((size_t)length);
        for (int i = 0; i < length; ++i)
        {
            const double t = i / kRate;
            const float level = t < 0.5 ? 0.05f : t < 6.5 ? 0.3f : t < 7.0 ? 0.1f : 0.6f;
            channel[(size_t)i] = level * (rng.nextFloat() - 0.5f);
        }
    }
    const std::vector<float> silence ((size_t)block, 0.0f);
    std::vector<const float*> slots (2 * kSlots, silence.data());
    const std::array<float, kSlots> blends{0.1f, 0.2f, 0.1f, 0.2f, 0.1f, 0.2f, 0.1f};
    std::vector<float> out[2] = {std::vector<float> ((size_t)block), std::vector<float> ((size_t)block)};
    float* channels[2] = {out[0].data(), out[1].data()};

    for (const auto build :
         {InstructionSet::Loops::baseline, InstructionSet::Loops::avx2, InstructionSet::Loops::avx512})
    {
        if (build > InstructionSet::supported())
            continue;
        for (const int numChannels : {2, 1})
        {
            SCOPED_TRACE (std::to_string (numChannels) + " channels, build " + std::to_string ((int)build));
            InstructionSet::cap (build);
            LevelMatch stage = makeStage();
            ReferenceFollower follower;
            // Samples where the speed stayed put above 1, and bursts after such a sample.
            int settled = 0, burstsAfterSettling = 0;
            for (int start = 0; start < length; start += block)
            {
                const float* in[2] = {conditioned[0].data() + start, conditioned[1].data() + start};
                float* outs[2] = {channels[0], numChannels > 1 ? channels[1] : nullptr};
                stage.process ({slots.data(), nullptr, blends.data(), outs, in, 0, block});
                for (int i = start; i < start + block; ++i)
                {
                    const float before = follower.speed;
                    float level, coeff;
                    follower.step (conditioned, numChannels, i, level, coeff);
                    settled += follower.speed == before && before > 1.0f ? 1 : 0;
                    burstsAfterSettling += settled > 0 && follower.speed > before ? 1 : 0;
                }
                ASSERT_EQ (stage.reference.speed, follower.speed) << "block at " << start;
                ASSERT_EQ (stage.reference.loudness, follower.loudness) << "block at " << start;
                ASSERT_EQ (stage.reference.envFast, follower.envFast) << "block at " << start;
                ASSERT_EQ (stage.reference.envSlow, follower.envSlow) << "block at " << start;
            }
            EXPECT_GT (settled, (int)kRate / 4);
            EXPECT_GT (burstsAfterSettling, 0);
        }
    }
    InstructionSet::cap (InstructionSet::Loops::avx512);
}

// Silence freezes the reference: its level stays at the seed and its step is
// 0, so the slots' energies neither drift nor adapt while nothing plays. A
// loud tone moves it, with a step of at most 0.01 a sample: silent slots'
// energies fall by no more than that.
TEST (LevelMatchReference, SilenceFreezesItAndAToneMovesIt)
{
    constexpr int n = 512;
    LevelMatch stage = makeStage();
    const std::vector<float> silence ((size_t)n, 0.0f);
    std::vector<float> tone ((size_t)n), out[2] = {std::vector<float> ((size_t)n), std::vector<float> ((size_t)n)};
    for (int i = 0; i < n; ++i)
        tone[(size_t)i] = 0.5f * (float)std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / kRate);
    std::vector<const float*> slots (2 * kSlots, silence.data());
    const std::array<float, kSlots> blends{0.1f, 0.2f, 0.1f, 0.2f, 0.1f, 0.2f, 0.1f};
    float* channels[2] = {out[0].data(), out[1].data()};

    const auto run = [&] (const float* conditioned)
    {
        const float* in[2] = {conditioned, conditioned};
        stage.process ({slots.data(), nullptr, blends.data(), channels, in, 0, n});
    };
    const auto seeded = stage.slots;

    run (silence.data());
    EXPECT_EQ (stage.reference.loudness, 6e-8f);
    EXPECT_EQ (stage.reference.envSlow, 6e-8f);
    for (size_t k = 0; k < (size_t)kSlots; ++k)
        EXPECT_EQ (stage.slots[k].energy, seeded[k].energy) << k;

    run (tone.data());
    EXPECT_GT (stage.reference.loudness, 1e-3f);
    for (size_t k = 0; k < (size_t)kSlots; ++k)
    {
        EXPECT_LT (stage.slots[k].energy, seeded[k].energy) << k;
        EXPECT_GE (stage.slots[k].energy, seeded[k].energy * std::pow (0.99f, (float)n)) << k;
    }
}

} // namespace
} // namespace kestrune
