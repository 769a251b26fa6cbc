#include "models/simd/BiquadCascade.h"
#include "ModelTestSupport.h"
#include "models/FilterDesign.h"
#include "models/simd/PackedBiquadCascade.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

namespace kestrune
{
namespace
{

constexpr double kRate = 96000.0;

// A DC blocker first, then biquads: the chains the models run.
struct Chain
{
    DcBlocker dc;
    std::array<Biquad, 3> sections{designHighPass (kRate, 18.0, 0.55), designPeaking (kRate, 170.0, 1.5, 0.7),
                                   designHighShelf (kRate, 11000.0, -2.5, 0.7071)};
};

// The cascade of K sections (two to a register, or all in one), fed chunk by
// chunk, against the same sections run one after the other, sample by sample,
// for each channel: the samples and the memories left behind must be equal.
// Runs of 1 and 2 samples are shorter than the cascade's skew; the chunk
// sizes leave every kind of remainder. Stepped, every chunk but the last goes
// through the steps due one by one, as inside a model's loop, and the last
// through advance.
template <template <int> class Cascade, int K, int NumChannels, bool Stepped = false>
void expectCascadeEqualsTheSectionsInTurn()
{
    std::array<Chain, 2> cascaded, inTurn;
    for (auto* chains : {&cascaded, &inTurn})
        for (auto& c : *chains)
            c.dc.prepare (kRate);

    test::Noise noise (5);
    const int runLengths[] = {512, 1, 2, 37, 300, 64, 3, 1000};
    const int chunkSizes[] = {64, 1, 7, 64, 32};
    for (const int n : runLengths)
    {
        std::vector<float> left (static_cast<size_t> (n)), right (left.size());
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = noise.next (1.0f);
            right[i] = noise.next (0.3f);
        }
        std::vector<float> expectLeft = left, expectRight = right;
        for (int ch = 0; ch < NumChannels; ++ch)
        {
            auto& c = inTurn[(size_t)ch];
            for (float& x : ch == 0 ? expectLeft : expectRight)
            {
                x = c.dc.process (x);
                for (int k = 1; k < K; ++k)
                    x = c.sections[(size_t)k - 1].process (x);
            }
        }

        auto& [l, r] = cascaded;
        Cascade<K> cascade;
        cascade.load (0, l.dc, r.dc);
        for (int k = 1; k < K; ++k)
            cascade.load (k, l.sections[(size_t)k - 1], r.sections[(size_t)k - 1]);
        float* const second = NumChannels == 2 ? right.data() : left.data();
        for (int available = 0, c = 0; available < n; ++c)
        {
            available = std::min (n, available + chunkSizes[c % 5]);
            if constexpr (Stepped)
                if (available < n)
                {
                    // Over two loops, as a chunk split by a control-rate update.
                    const int due = cascade.template due<NumChannels> (left.data(), second, n, available);
                    for (const auto& [from, to] : {std::pair{0, due / 2}, std::pair{due / 2, due}})
                    {
                        auto steps = cascade.dueSteps (left.data(), second);
                        for (int i = from; i < to; ++i)
                            steps.template step<NumChannels> (i);
                        cascade.took (steps);
                    }
                    continue;
                }
            cascade.template advance<NumChannels> (left.data(), second, n, available);
        }
        cascade.template store<NumChannels> (0, l.dc, r.dc);
        for (int k = 1; k < K; ++k)
            cascade.template store<NumChannels> (k, l.sections[(size_t)k - 1], r.sections[(size_t)k - 1]);

        ASSERT_EQ (left, expectLeft) << K << " sections, a run of " << n;
        if (NumChannels == 2)
        {
            ASSERT_EQ (right, expectRight) << K << " sections, a run of " << n;
        }
        for (int k = 1; k < K; ++k)
            for (int ch = 0; ch < 2; ++ch)
            {
                const Biquad &a = cascaded[(size_t)ch].sections[(size_t)k - 1],
                             &b = inTurn[(size_t)ch].sections[(size_t)k - 1];
                EXPECT_EQ (a.x1, b.x1);
                EXPECT_EQ (a.x2, b.x2);
                EXPECT_EQ (a.y1, b.y1);
                EXPECT_EQ (a.y2, b.y2);
            }
    }
    // The right chain of a mono run is never touched, so it stays silent.
    EXPECT_EQ (cascaded[1].sections[0].y1, NumChannels == 2 ? inTurn[1].sections[0].y1 : 0.0f);
}

TEST (BiquadCascade, EqualsItsSectionsRunOneAfterTheOther)
{
    expectCascadeEqualsTheSectionsInTurn<BiquadCascade, 2, 2>();
    expectCascadeEqualsTheSectionsInTurn<BiquadCascade, 3, 2>();
    expectCascadeEqualsTheSectionsInTurn<BiquadCascade, 4, 2>();
    expectCascadeEqualsTheSectionsInTurn<BiquadCascade, 4, 1>();
}

TEST (PackedBiquadCascade, EqualsItsSectionsRunOneAfterTheOther)
{
    expectCascadeEqualsTheSectionsInTurn<PackedBiquadCascade, 2, 2>();
    expectCascadeEqualsTheSectionsInTurn<PackedBiquadCascade, 3, 2>();
    expectCascadeEqualsTheSectionsInTurn<PackedBiquadCascade, 4, 2>();
    expectCascadeEqualsTheSectionsInTurn<PackedBiquadCascade, 4, 1>();
    expectCascadeEqualsTheSectionsInTurn<PackedBiquadCascade, 3, 2, true>();
    expectCascadeEqualsTheSectionsInTurn<PackedBiquadCascade, 4, 2, true>();
    expectCascadeEqualsTheSectionsInTurn<PackedBiquadCascade, 4, 1, true>();
}

} // namespace
} // namespace kestrune
