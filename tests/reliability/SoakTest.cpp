// A soak run of the real processor at 44.1 kHz through random settings.
//
// The main processor runs the whole time through random scenes (every
// parameter and the solo flags) and random slot switches, and every output
// sample must be finite and the heap in use must not grow.
//
// Two more processors, twins, get the same input, host blocks and scenes.
// For each probe both are reset (resetState and the level match), which must
// make them identical again: their outputs agree to the bit until a slot is
// enabled, disabled, soloed or unsoloed in the first twin only. The difference
// of their outputs is then exactly what the switch did, and a 20 ms fade must
// show in it: in the first millisecond it may reach only a small part of its
// size over the next 60 ms, where a switch without a fade jumps to its full
// size at once.
//
// Usage: kestrune_soak [--seconds N] [--seed S]   (N seconds of audio, default 60)
#include "core/KestruneProcessor.h"

#include <malloc.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr double kRate = 44100.0;
constexpr int kPreparedBlock = 512;
constexpr int kOnsetSamples = 44;    // 1 ms
constexpr int kWindowSamples = 2646; // 60 ms
constexpr int kSettleSamples = 8820; // 200 ms between the twins' reset and the switch
// A 20 ms linear fade reaches 1/20 of its step in the first millisecond (up
// to about 1/12 where the level match then pulls the change back in); a
// switch without a fade reaches all of it, one with a 7 ms fade 1/7.
constexpr float kMaxOnsetRatio = 0.15f;

struct Figures
{
    double audioSeconds = 0.0;
    long nonFinite = 0;
    int probes = 0;
    int silentProbes = 0;
    int clicks = 0;
    int unequalTwins = 0;
    float worstOnsetRatio = 0.0f;
    long heapGrowth = 0;
    long rssGrowthKb = 0;
};

long heapInUse()
{
    return (long)mallinfo2().uordblks;
}

long residentKb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return resident * 4;
}

// Program-like material: two low sines and low-passed noise whose levels
// change with every scene, sometimes silence.
class Source
{
public:
    explicit Source (juce::Random& r) : random (r) {}

    void newScene()
    {
        const bool silent = random.nextInt (10) == 0;
        for (auto& s : sines)
        {
            s.step = juce::MathConstants<float>::twoPi * (40.0f + 360.0f * random.nextFloat()) / (float)kRate;
            s.level = silent ? 0.0f : std::pow (10.0f, -2.5f * random.nextFloat());
        }
        noiseLevel = silent ? 0.0f : 0.5f * std::pow (10.0f, -3.0f * random.nextFloat());
    }

    void fill (juce::AudioBuffer<float>& buffer, int length)
    {
        for (int i = 0; i < length; ++i)
        {
            float x = 0.0f;
            for (auto& s : sines)
            {
                s.phase = std::fmod (s.phase + s.step, juce::MathConstants<float>::twoPi);
                x += s.level * std::sin (s.phase);
            }
            lowNoise += 0.05f * ((2.0f * random.nextFloat() - 1.0f) - lowNoise);
            buffer.setSample (0, i, x + noiseLevel * lowNoise);
            buffer.setSample (1, i, 0.8f * x - noiseLevel * lowNoise);
        }
    }

private:
    struct Sine
    {
        float phase = 0.0f, step = 0.0f, level = 0.0f;
    };
    juce::Random& random;
    std::array<Sine, 2> sines;
    float noiseLevel = 0.0f;
    float lowNoise = 0.0f;
};

class Soak
{
public:
    explicit Soak (juce::int64 seed) : random (seed), source (random)
    {
        for (auto* p : {&a, &b, &c})
        {
            p->setPlayConfigDetails (2, 2, kRate, kPreparedBlock);
            p->prepareToPlay (kRate, kPreparedBlock);
        }
        inA.setSize (2, kPreparedBlock);
        inB.setSize (2, kPreparedBlock);
        inC.setSize (2, kPreparedBlock);
        difference.assign ((size_t)kWindowSamples, 0.0f);
    }

    Figures run (double seconds)
    {
        Figures f;
        const long total = (long)(seconds * kRate);
        const long warmUp = std::min (total / 4, (long)(10.0 * kRate));
        long heapAfterWarmUp = 0, rssAfterWarmUp = 0;
        long nextScene = 0, nextProbe = (long)kRate;

        for (long done = 0; done < total;)
        {
            if (done >= nextScene && phase == Phase::idle)
            {
                newScene();
                nextScene = done + (long)(kRate * (0.5 + 2.5 * random.nextDouble()));
            }
            if (done >= nextProbe && phase == Phase::idle && nextScene - done > kSettleSamples + kWindowSamples)
            {
                for (auto* twin : {&b, &c})
                {
                    twin->reset();
                    twin->resetLevelMatch();
                }
                phase = Phase::settling;
                probeAt = 0;
                nextProbe = done + (long)(kRate * (0.5 + 1.0 * random.nextDouble()));
            }
            if (phase == Phase::settling && probeAt >= kSettleSamples)
                startProbe();

            const int length = 1 + random.nextInt (kPreparedBlock);
            processBlock (length, f);
            done += length;

            if (heapAfterWarmUp == 0 && done >= warmUp)
            {
                heapAfterWarmUp = heapInUse();
                rssAfterWarmUp = residentKb();
            }
            if (phase == Phase::measuring && probeAt >= kWindowSamples)
                finishProbe (f);
        }

        f.audioSeconds = (double)total / kRate;
        f.heapGrowth = heapInUse() - heapAfterWarmUp;
        f.rssGrowthKb = residentKb() - rssAfterWarmUp;
        return f;
    }

private:
    // The same random values for every parameter of all three processors,
    // and the same solo flags; a probe never overlaps a scene change.
    void newScene()
    {
        source.newScene();
        const bool anySolo = random.nextInt (4) == 0;
        std::array<bool, kestrune::KestruneProcessor::kNumSlots> solo{};
        for (auto& s : solo)
            s = anySolo && random.nextBool();
        std::vector<float> values;
        for (auto* param : a.getParameters())
            // Switches stay on more often than not, so that probes find
            // slots to switch off as well as on.
            values.push_back (param->isBoolean() ? (random.nextInt (4) == 0 ? 0.0f : 1.0f) : random.nextFloat());

        for (auto* p : {&a, &b, &c})
        {
            for (int i = 0; i < (int)values.size(); ++i)
                p->getParameters()[i]->setValueNotifyingHost (values[(size_t)i]);
            for (size_t k = 0; k < solo.size(); ++k)
                p->solo[k] = solo[k];
        }
    }

    // The main processor and the first twin switch now, the second twin
    // after the measurement.
    void startProbe()
    {
        probeSlot = random.nextInt (kestrune::KestruneProcessor::kNumSlots);
        probeSolo = random.nextBool();
        applyProbe (a);
        applyProbe (b);
        phase = Phase::measuring;
        probeAt = 0;
    }

    void applyProbe (kestrune::KestruneProcessor& p)
    {
        if (probeSolo)
            p.solo[(size_t)probeSlot] = !p.solo[(size_t)probeSlot];
        else
        {
            auto* enable = p.getParameters()[3 * probeSlot];
            enable->setValueNotifyingHost (enable->getValue() > 0.5f ? 0.0f : 1.0f);
        }
    }

    void finishProbe (Figures& f)
    {
        applyProbe (c);
        phase = Phase::idle;
        ++f.probes;

        float onset = 0.0f, whole = 0.0f;
        for (int i = 0; i < kWindowSamples; ++i)
        {
            const float d = std::abs (difference[(size_t)i]);
            whole = std::max (whole, d);
            if (i < kOnsetSamples)
                onset = std::max (onset, d);
        }
        // A switch that changes nothing audible (a slot switched on under
        // another's solo, say) has nothing to fade.
        if (whole < 1.0e-5f)
        {
            ++f.silentProbes;
            return;
        }
        const float ratio = onset / whole;
        f.worstOnsetRatio = std::max (f.worstOnsetRatio, ratio);
        if (ratio > kMaxOnsetRatio)
        {
            ++f.clicks;
            std::fprintf (stderr, "click: %s slot %d, onset %.3g of %.3g\n", probeSolo ? "solo" : "enable",
                          probeSlot + 1, (double)onset, (double)whole);
        }
    }

    void processBlock (int length, Figures& f)
    {
        source.fill (inA, length);
        for (auto* in : {&inB, &inC})
            for (int ch = 0; ch < 2; ++ch)
                in->copyFrom (ch, 0, inA, ch, 0, length);

        juce::AudioBuffer<float> blockA (inA.getArrayOfWritePointers(), 2, length);
        juce::AudioBuffer<float> blockB (inB.getArrayOfWritePointers(), 2, length);
        juce::AudioBuffer<float> blockC (inC.getArrayOfWritePointers(), 2, length);
        a.processBlock (blockA, midi);
        b.processBlock (blockB, midi);
        c.processBlock (blockC, midi);

        bool twinsDiffer = false;
        for (int i = 0; i < length; ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                for (auto* block : {&blockA, &blockB, &blockC})
                    if (!std::isfinite (block->getSample (ch, i)))
                        ++f.nonFinite;
                twinsDiffer = twinsDiffer || blockB.getSample (ch, i) != blockC.getSample (ch, i);
            }
            if (phase == Phase::measuring && probeAt < kWindowSamples)
                difference[(size_t)probeAt] = blockB.getSample (0, i) - blockC.getSample (0, i);
            if (phase != Phase::idle)
                ++probeAt;
        }

        // Both twins reset and got the same since: they must be identical.
        if (phase == Phase::settling && twinsDiffer)
        {
            ++f.unequalTwins;
            phase = Phase::idle;
            std::fprintf (stderr, "twins differ after a reset\n");
        }
    }

    juce::Random random;
    Source source;
    enum class Phase
    {
        idle,
        settling,
        measuring
    };

    kestrune::KestruneProcessor a, b, c;
    juce::AudioBuffer<float> inA, inB, inC;
    juce::MidiBuffer midi;
    std::vector<float> difference;
    Phase phase = Phase::idle;
    int probeAt = 0;
    int probeSlot = 0;
    bool probeSolo = false;
};

} // namespace

int main (int argc, char** argv)
{
    double seconds = 60.0;
    juce::int64 seed = 1;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--seconds") == 0)
            seconds = std::atof (argv[i + 1]);
        else if (std::strcmp (argv[i], "--seed") == 0)
            seed = std::atoll (argv[i + 1]);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const auto start = std::chrono::steady_clock::now();
    Figures f;
    {
        Soak soak (seed);
        f = soak.run (seconds);
    }
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    std::printf ("soak: %.0f s of audio in %.1f s (%.1fx real time), seed %lld\n", f.audioSeconds, wall,
                 f.audioSeconds / wall, (long long)seed);
    std::printf ("soak: %ld non-finite samples; %d probes (%d changed nothing audible), %d clicks, worst onset "
                 "%.3f of the switch's size (limit %.2f)\n",
                 f.nonFinite, f.probes, f.silentProbes, f.clicks, (double)f.worstOnsetRatio, (double)kMaxOnsetRatio);
    std::printf ("soak: %d times the twins differed after a reset\n", f.unequalTwins);
    std::printf ("soak: heap in use grew by %ld bytes, resident memory by %ld kB after the warm-up\n", f.heapGrowth,
                 f.rssGrowthKb);

    const bool ok = f.nonFinite == 0 && f.clicks == 0 && f.unequalTwins == 0 && f.heapGrowth <= 64 * 1024 &&
                    f.probes > f.silentProbes;
    std::printf ("soak: %s\n", ok ? "passed" : "FAILED");
    return ok ? 0 : 1;
}
