// A soak run of the real processor at 44.1 kHz through random settings.
//
// Two identical processors get the same input, the same host blocks and the
// same parameter changes, except for probes: a slot is enabled, disabled,
// soloed or unsoloed in the first one only. The difference of their outputs
// is then exactly what the switch did, and a 20 ms fade must show in it: in
// the first millisecond after the switch it may reach only a small part of
// its size over the next 60 ms, where a switch without a fade would jump to
// its full size at once. Throughout, every output sample must be finite and
// the heap in use must not grow.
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
// A 20 ms linear fade reaches 1/20 of its step in the first millisecond; a
// switch without one reaches all of it.
constexpr float kMaxOnsetRatio = 0.2f;

struct Figures
{
    double audioSeconds = 0.0;
    long nonFinite = 0;
    int probes = 0;
    int silentProbes = 0;
    int clicks = 0;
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
        for (auto* p : {&a, &b})
        {
            p->setPlayConfigDetails (2, 2, kRate, kPreparedBlock);
            p->prepareToPlay (kRate, kPreparedBlock);
        }
        inA.setSize (2, kPreparedBlock);
        inB.setSize (2, kPreparedBlock);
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
            if (done >= nextScene && probeAt < 0)
            {
                newScene();
                nextScene = done + (long)(kRate * (0.5 + 2.5 * random.nextDouble()));
            }
            if (done >= nextProbe && probeAt < 0 && nextScene - done > kWindowSamples)
            {
                startProbe();
                probeAt = 0;
                nextProbe = done + (long)(kRate * (0.3 + 1.2 * random.nextDouble()));
            }

            const int length = 1 + random.nextInt (kPreparedBlock);
            processBlock (length, f);
            done += length;

            if (heapAfterWarmUp == 0 && done >= warmUp)
            {
                heapAfterWarmUp = heapInUse();
                rssAfterWarmUp = residentKb();
            }
            if (probeAt >= kWindowSamples)
                finishProbe (f);
        }

        f.audioSeconds = (double)total / kRate;
        f.heapGrowth = heapInUse() - heapAfterWarmUp;
        f.rssGrowthKb = residentKb() - rssAfterWarmUp;
        return f;
    }

private:
    // The same random values for every parameter of both processors, and
    // the same solo flags; a probe never overlaps a scene change.
    void newScene()
    {
        source.newScene();
        const auto& pa = a.getParameters();
        const auto& pb = b.getParameters();
        for (int i = 0; i < pa.size(); ++i)
        {
            // Switches stay on more often than not, so that probes find
            // slots to switch off as well as on.
            const bool isSwitch = pa[i]->isBoolean();
            const float v = isSwitch ? (random.nextInt (4) == 0 ? 0.0f : 1.0f) : random.nextFloat();
            pa[i]->setValueNotifyingHost (v);
            pb[i]->setValueNotifyingHost (v);
        }
        const bool anySolo = random.nextInt (4) == 0;
        for (size_t k = 0; k < kestrune::KestruneProcessor::kNumSlots; ++k)
        {
            const bool s = anySolo && random.nextBool();
            a.solo[k] = s;
            b.solo[k] = s;
        }
    }

    void startProbe()
    {
        probeSlot = random.nextInt (kestrune::KestruneProcessor::kNumSlots);
        probeSolo = random.nextBool();
        applyProbe (a);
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
        applyProbe (b);
        probeAt = -1;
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
        for (int ch = 0; ch < 2; ++ch)
            inB.copyFrom (ch, 0, inA, ch, 0, length);

        juce::AudioBuffer<float> blockA (inA.getArrayOfWritePointers(), 2, length);
        juce::AudioBuffer<float> blockB (inB.getArrayOfWritePointers(), 2, length);
        a.processBlock (blockA, midi);
        b.processBlock (blockB, midi);

        for (int i = 0; i < length; ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
                if (!std::isfinite (blockA.getSample (ch, i)) || !std::isfinite (blockB.getSample (ch, i)))
                    ++f.nonFinite;
            if (probeAt >= 0 && probeAt < kWindowSamples)
                difference[(size_t)probeAt++] = blockA.getSample (0, i) - blockB.getSample (0, i);
        }
    }

    juce::Random random;
    Source source;
    kestrune::KestruneProcessor a, b;
    juce::AudioBuffer<float> inA, inB;
    juce::MidiBuffer midi;
    std::vector<float> difference;
    int probeAt = -1;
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
    std::printf ("soak: heap in use grew by %ld bytes, resident memory by %ld kB after the warm-up\n", f.heapGrowth,
                 f.rssGrowthKb);

    const bool ok = f.nonFinite == 0 && f.clicks == 0 && f.heapGrowth <= 64 * 1024 && f.probes > 0;
    std::printf ("soak: %s\n", ok ? "passed" : "FAILED");
    return ok ? 0 : 1;
}
