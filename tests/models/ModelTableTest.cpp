/*
 * Checks that running several models in one call changes nothing about their results. Each test
 * keeps two sets of identically prepared models: one runs each model through its own process, the
 * other goes through ModelTable::processAll or processTogether. Because processing overwrites the
 * buffers, the input is generated once and copied before either set runs. Samples and meters are
 * then compared exactly, and both sets must receive the same settings, resets and blocks in the
 * same order for that comparison to mean anything.
 */
#include "ModelTestSupport.h"

#include "models/DistressorCompressor.h"
#include "models/Fairchild670Compressor.h"
#include "models/LA2ACompressor.h"
#include "models/LA4Compressor.h"
#include "models/ModelTable.h"
#include "models/Spanky1176Compressor.h"
#include "models/VSC3Compressor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

namespace kestrune
{
namespace
{

constexpr int kModels = ModelTable::kNumModels;

// Owns one prepared model per slot and a buffer for each, with the index being the slot number in
// both arrays. Two banks built at the same rate start out alike, and the buffers are reused from
// block to block.
struct Bank
{
    std::array<std::unique_ptr<CompressorBase>, kModels> models;
    std::array<juce::AudioBuffer<float>, kModels> buffers;

    explicit Bank (double rate)
    {
        for (int k = 0; k < kModels; ++k)
            models[(size_t)k] = test::makePreparedModel (k, rate);
    }
};

// Slot k hears noise at its own level, sweeping from -60 to +30 dBFS and
// back, so that every model compresses, releases and idles.
void fill (juce::AudioBuffer<float>& buffer, int slot, std::int64_t t, double rate, test::Noise& noise)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        // One sweep lasts a second and each slot starts 0.1 further along: at t = 0, slot 0 is at
        // -60 dB, slot 3 at -60 + 90 * 0.6 = -6 dB, and slot 5 at the +30 dB peak. Adding t keeps
        // the sweep continuous across blocks.
        const double phase = std::fmod (static_cast<double> (t + i) / rate + 0.1 * slot, 1.0);
        const float g = test::gainOfDb (-60.0 + 90.0 * (phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase));
        // The generator advances once per channel and sample, so filling a second buffer would
        // give different noise. Callers fill one buffer and copy it.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, g * noise.next (1.0f));
    }
}

// processAll runs some models inside another's loop; each model's samples
// and meter must be what its own process gives, bit for bit, in mono and
// stereo, in blocks of wandering sizes (chunk remainders, single samples),
// across a change of time constants and a reset.
TEST (ModelTable, ProcessAllGivesEveryModelItsOwnSamplesAndMeters)
{
    for (const double rate : test::kRates)
        for (const int numChannels : {1, 2})
        {
            Bank alone (rate), together (rate);
            // Block sizes have their own generator, so mono and stereo runs at one rate are cut at
            // the same positions even though they draw different amounts of noise.
            test::Noise noise (11), sizes (5);
            const std::int64_t total = test::samplesOf (2.0, rate);
            bool timesChanged = false, wasReset = false;
            for (std::int64_t t = 0; t < total;)
            {
                // Changes fall on the first block that starts at or after a third of the run, and
                // the reset on the first at or after two thirds. Both banks get them before either
                // processes that block.
                if (!timesChanged && t >= total / 3)
                {
                    for (auto* bank : {&alone, &together})
                        for (auto& m : bank->models)
                            m->setTimeMultipliers (0.4f, 2.5f);
                    timesChanged = true;
                }
                if (!wasReset && t >= 2 * total / 3)
                {
                    for (auto* bank : {&alone, &together})
                        for (auto& m : bank->models)
                            m->reset();
                    wasReset = true;
                }
                // For draws between -400 and 400 the size lies in 1..800: -400 gives 1, 0 gives
                // 401, and exactly 400 wraps from 800 to 0 and gives 1.
                const int wanted = 1 + static_cast<int> (400.0f + sizes.next (400.0f)) % 800;
                // The last block is cut to what is left, so t lands exactly on total. Since t is
                // below total here, n is at least 1.
                const int n = static_cast<int> (std::min<std::int64_t> (wanted, total - t));
                std::array<CompressorBase*, kModels> models;
                std::array<juce::AudioBuffer<float>*, kModels> buffers;
                for (int k = 0; k < kModels; ++k)
                {
                    auto& a = alone.buffers[(size_t)k];
                    auto& b = together.buffers[(size_t)k];
                    // The old contents are neither kept nor cleared, which is fine because fill
                    // writes each sample. The last argument lets the buffer keep its memory when
                    // the new size fits.
                    a.setSize (numChannels, n, false, false, true);
                    fill (a, k, t, rate, noise);
                    // The copy has to come before process, which works in place and would
                    // otherwise pass its output on as the other bank's input.
                    b.makeCopyOf (a, true);
                    alone.models[(size_t)k]->process (a);
                    models[(size_t)k] = together.models[(size_t)k].get();
                    buffers[(size_t)k] = &b;
                }
                // Runs once per block, after the loop has set each model and buffer pointer; entry
                // k of both arrays belongs to slot k.
                ModelTable::processAll (models.data(), buffers.data());

                for (int k = 0; k < kModels; ++k)
                {
                    const auto& a = alone.buffers[(size_t)k];
                    const auto& b = together.buffers[(size_t)k];
                    for (int ch = 0; ch < numChannels; ++ch)
                        ASSERT_EQ (
                            std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t)n), 0)
                            << "slot " << k << ", channel " << ch << ", at sample " << t << ", " << rate << " Hz";
                    ASSERT_EQ (alone.models[(size_t)k]->meterGrDb.load(), together.models[(size_t)k]->meterGrDb.load())
                        << "slot " << k << ", at sample " << t;
                }
                t += n;
            }
        }
}

// Buffers of different shapes run one after the other, as each model's own
// process would.
TEST (ModelTable, ProcessTogetherWithBuffersOfDifferentShapesRunsEachAlone)
{
    constexpr double rate = 88200.0;
    LA2ACompressor hostAlone, hostTogether;
    Spanky1176Compressor guestAlone, guestTogether;
    for (CompressorBase* m :
         std::initializer_list<CompressorBase*>{&hostAlone, &hostTogether, &guestAlone, &guestTogether})
        m->prepare (rate, 512);

    test::Noise noise (3);
    // The first guest buffer differs from the host's in channel count, the second only in length.
    juce::AudioBuffer<float> host (2, 300), guest (1, 300), guestShort (2, 200);
    // The models are not reset between the passes, so the second pass also depends on the state
    // the first one left in each pair.
    for (auto* guestShape : {&guest, &guestShort})
    {
        fill (host, 0, 0, rate, noise);
        fill (*guestShape, 1, 0, rate, noise);
        juce::AudioBuffer<float> hostCopy, guestCopy;
        hostCopy.makeCopyOf (host);
        guestCopy.makeCopyOf (*guestShape);
        hostAlone.process (host);
        guestAlone.process (*guestShape);
        // Guests come first in the argument list, then the host's buffer, then the guests' buffers
        // in the same order.
        hostTogether.processTogether (guestTogether, hostCopy, guestCopy);
        for (int ch = 0; ch < host.getNumChannels(); ++ch)
            EXPECT_EQ (std::memcmp (host.getReadPointer (ch), hostCopy.getReadPointer (ch),
                                    sizeof (float) * (size_t)host.getNumSamples()),
                       0);
        for (int ch = 0; ch < guestShape->getNumChannels(); ++ch)
            EXPECT_EQ (std::memcmp (guestShape->getReadPointer (ch), guestCopy.getReadPointer (ch),
                                    sizeof (float) * (size_t)guestShape->getNumSamples()),
                       0);
        EXPECT_EQ (hostAlone.meterGrDb.load(), hostTogether.meterGrDb.load());
        EXPECT_EQ (guestAlone.meterGrDb.load(), guestTogether.meterGrDb.load());
    }
}

// With two or three guests, a guest whose buffer differs from the host's in
// shape runs alone and the others as processTogether with fewer guests:
// every model gets the samples and meter of its own process, for each mix
// of shapes.
TEST (ModelTable, ProcessTogetherWithSeveralGuestsRunsEachMismatchedGuestAlone)
{
    constexpr double rate = 88200.0;
    struct Shape
    {
        int channels, samples;
    };
    struct Case
    {
        int guests;
        // With two guests the third shape is zero and is not read, since the loops below stop at 1
        // + guests models.
        Shape shapes[3];
    };
    // The host's buffer is always 2 x 300. The cases cover guests that all match, a mismatch in
    // each position by channels or by length, one off by a single sample, and an empty buffer, for
    // which the meter is the only thing left to compare.
    const Case cases[] = {
        {2, {{2, 300}, {2, 300}}},
        {2, {{1, 300}, {2, 300}}},
        {2, {{2, 300}, {2, 200}}},
        {2, {{2, 100}, {1, 300}}},
        {2, {{2, 0}, {2, 300}}},
        {3, {{2, 300}, {2, 300}, {2, 300}}},
        {3, {{2, 300}, {2, 300}, {1, 300}}},
        {3, {{2, 300}, {2, 299}, {2, 300}}},
        {3, {{1, 300}, {2, 300}, {2, 300}}},
    };
    for (const auto& c : cases)
    {
        // New models for each case, so a failure cannot stem from the case before it.
        Fairchild670Compressor hostAlone, hostTogether;
        VSC3Compressor guestAlone, guestTogether;
        LA4Compressor secondAlone, secondTogether;
        DistressorCompressor thirdAlone, thirdTogether;
        CompressorBase* alone[4] = {&hostAlone, &guestAlone, &secondAlone, &thirdAlone};
        CompressorBase* together[4] = {&hostTogether, &guestTogether, &secondTogether, &thirdTogether};
        const int models = 1 + c.guests;
        for (int k = 0; k < models; ++k)
        {
            alone[k]->prepare (rate, 512);
            together[k]->prepare (rate, 512);
        }

        test::Noise noise (7);
        juce::AudioBuffer<float> buffers[4], copies[4];
        buffers[0].setSize (2, 300);
        for (int k = 1; k < models; ++k)
            buffers[k].setSize (c.shapes[k - 1].channels, c.shapes[k - 1].samples);
        for (int k = 0; k < models; ++k)
        {
            // All start at t = 0, so the slot number sets the level: k = 0 to 3 begin at -60, -42,
            // -24 and -6 dB.
            fill (buffers[k], k, 0, rate, noise);
            copies[k].makeCopyOf (buffers[k]);
            alone[k]->process (buffers[k]);
        }
        // The number of guests selects the overload. With two, the third pair of models is neither
        // prepared nor run.
        if (c.guests == 2)
            hostTogether.processTogether (guestTogether, secondTogether, copies[0], copies[1], copies[2]);
        else
            hostTogether.processTogether (guestTogether, secondTogether, thirdTogether, copies[0], copies[1], copies[2],
                                          copies[3]);

        for (int k = 0; k < models; ++k)
        {
            for (int ch = 0; ch < buffers[k].getNumChannels(); ++ch)
                EXPECT_EQ (std::memcmp (buffers[k].getReadPointer (ch), copies[k].getReadPointer (ch),
                                        sizeof (float) * (size_t)buffers[k].getNumSamples()),
                           0)
                    << "model " << k << ", channel " << ch << ", case with " << c.guests << " guests, first shape "
                    << c.shapes[0].channels << "x" << c.shapes[0].samples;
            EXPECT_EQ (alone[k]->meterGrDb.load(), together[k]->meterGrDb.load()) << "model " << k;
        }
    }
}

} // namespace
} // namespace kestrune
