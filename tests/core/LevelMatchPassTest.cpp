#include "core/LevelMatch.h"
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
// loudness and correlation, blends that ramp for a while, a reference whose
// coefficient freezes for a stretch and whose level drops below the update
// threshold for another.
struct Scene
{
    std::vector<std::vector<float>> slots; // 2k left, 2k + 1 right
    std::vector<std::vector<float>> blends;
    std::vector<float> refLevel, refCoeff;

    Scene()
    {
        juce::Random rng (5);
        slots.assign (2 * kSlots, std::vector<float> ((size_t)kLength));
        blends.assign (kSlots, std::vector<float> ((size_t)kLength));
        refLevel.resize ((size_t)kLength);
        refCoeff.resize ((size_t)kLength);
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
            refLevel[(size_t)i] = i > 2000 && i < 2300 ? 5e-8f : 0.02f;
            refCoeff[(size_t)i] = i > 1200 && i < 1500 ? 0.0f : 0.004f;
        }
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
void referencePass (LevelMatch& stage, const Scene& s, int numChannels, int controlCounter, int start, int len,
                    std::vector<float>* out)
{
    std::vector<std::vector<float>> kWeighted (2 * kSlots, std::vector<float> ((size_t)len, 0.0f));
    std::vector<std::vector<float>> weights (kSlots, std::vector<float> ((size_t)len));
    for (int t = 0; t < len; ++t)
    {
        const int i = start + t;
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
            slot.energy = slot.energy + (kL * kL + kR * kR - slot.energy) * s.refCoeff[(size_t)i];
            const float ref = s.refLevel[(size_t)i];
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
    stage.compensate (k.data(), w.data(), s.refCoeff.data() + start, channels, numChannels, controlCounter, len);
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
    const LevelMatch::Block block{slots.data(),
                                  isSteady ? nullptr : blends.data(),
                                  isSteady ? steady.data() : nullptr,
                                  channels,
                                  s.refLevel.data() + start,
                                  s.refCoeff.data() + start,
                                  controlCounter,
                                  len};
    stage.process (block);
}

// The fused pass gives the samples and the state of the slot step followed by
// the compensation, bit for bit, in every build this processor runs, stereo
// and mono, in uneven blocks.
TEST (LevelMatchPass, EqualsTheSlotStepThenTheCompensation)
{
    const Scene scene;
    std::vector<InstructionSet::Loops> builds = {InstructionSet::Loops::baseline};
    if (InstructionSet::supported() != InstructionSet::Loops::baseline)
        builds.push_back (InstructionSet::supported());

    for (const auto build : builds)
        for (const int numChannels : {2, 1})
        {
            SCOPED_TRACE (std::to_string (numChannels) + " channels, build " + std::to_string ((int)build));
            InstructionSet::cap (build);
            LevelMatch fused = makeStage(), reference = makeStage();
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
                referencePass (reference, scene, numChannels, controlCounter, start, len, referenceOut);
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
            EXPECT_EQ (fused.outputGain, reference.outputGain);
            // The scene does drive the compensation above 1.
            EXPECT_GT (fused.outputGain.now, 1.01f);
        }
}

} // namespace
} // namespace kestrune
