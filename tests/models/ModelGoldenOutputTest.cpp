#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kestrune
{
namespace
{

// FNV-1a over bytes: any change in any bit of any sample or meter value
// changes the digest.
struct Digest
{
    std::uint64_t value = 14695981039346656037ull;

    void add (const void* data, size_t size) noexcept
    {
        const auto* bytes = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < size; ++i)
            value = (value ^ bytes[i]) * 1099511628211ull;
    }
};

struct Digests
{
    std::uint64_t samples, meters;
};

// Runs one model for three seconds of noise under a level that sweeps from
// -70 to +30 dBFS and back every 1.5 s, in blocks whose sizes wander over
// 1..1000, with the time constants changed after the first second and a
// reset after the second; digests every output sample and every block's
// meter.
Digests digestOf (int slot, double rate, int numChannels, bool reference)
{
    auto model = test::makePreparedModel (slot, rate);
    test::Noise noise (29), sizes (7);
    Digest samples, meters;
    juce::AudioBuffer<float> buffer (numChannels, 1000);
    const std::int64_t total = test::samplesOf (3.0, rate);
    bool timesChanged = false, wasReset = false;
    for (std::int64_t t = 0; t < total;)
    {
        if (!timesChanged && t >= test::samplesOf (1.0, rate))
        {
            model->setTimeMultipliers (0.5f, 2.0f);
            timesChanged = true;
        }
        if (!wasReset && t >= test::samplesOf (2.0, rate))
        {
            model->reset();
            wasReset = true;
        }
        const int wanted = 1 + static_cast<int> (499.5f + sizes.next (499.5f)) % 1000;
        const int n = static_cast<int> (std::min<std::int64_t> (wanted, total - t));
        buffer.setSize (numChannels, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            const double phase = std::fmod (static_cast<double> (t + i) / rate, 1.5) / 1.5;
            const float g = test::gainOfDb (-70.0 + 100.0 * (phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase));
            for (int ch = 0; ch < numChannels; ++ch)
                buffer.setSample (ch, i, g * noise.next (1.0f));
        }
        if (reference)
            test::processReference (*model, slot, buffer);
        else
            model->process (buffer);
        for (int ch = 0; ch < numChannels; ++ch)
            samples.add (buffer.getReadPointer (ch), sizeof (float) * (size_t)n);
        const float meter = model->meterGrDb.load();
        meters.add (&meter, sizeof meter);
        t += n;
    }
    return {samples.value, meters.value};
}

struct Golden
{
    int slot;
    double rate;
    int numChannels;
    bool reference;
    std::uint64_t samples, meters;
};

// Recorded from the models before their loops were restructured; a change
// here is a change in what the plug-in sounds like.
const Golden kGolden[] = {
#include "ModelGoldenOutputTable.inc"
};

TEST (ModelGoldenOutput, EveryModelRateLayoutAndPathGivesTheRecordedSamplesAndMeters)
{
    if (std::getenv ("KESTRUNE_PRINT_GOLDEN") != nullptr)
    {
        for (int slot = 0; slot < test::kNumModels; ++slot)
            for (const double rate : test::kRates)
                for (const int numChannels : {1, 2})
                    for (const bool reference : {false, true})
                    {
                        const auto d = digestOf (slot, rate, numChannels, reference);
                        std::printf ("    {%d, %.1f, %d, %s, 0x%016llxull, 0x%016llxull},\n", slot, rate, numChannels,
                                     reference ? "true" : "false", (unsigned long long)d.samples,
                                     (unsigned long long)d.meters);
                    }
        return;
    }
    ASSERT_EQ (std::size (kGolden), (size_t)(test::kNumModels * 2 * 2 * 2));
    for (const auto& g : kGolden)
    {
        const auto d = digestOf (g.slot, g.rate, g.numChannels, g.reference);
        EXPECT_EQ (d.samples, g.samples) << "slot " << g.slot << " at " << g.rate << " Hz, " << g.numChannels
                                         << " channel(s), " << (g.reference ? "processReference" : "process");
        EXPECT_EQ (d.meters, g.meters) << "slot " << g.slot << " at " << g.rate << " Hz, " << g.numChannels
                                       << " channel(s), " << (g.reference ? "processReference" : "process");
    }
}

} // namespace
} // namespace kestrune
