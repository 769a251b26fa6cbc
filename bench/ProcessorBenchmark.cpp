// The whole processBlock, stereo, all seven slots audible, reported as the
// real-time factor: seconds of audio processed per second of CPU time.
// Settings: 0 the defaults, 1 heavy compression, 2 denormal input, 3 the
// defaults with DeHarsh at 100 %.

#include "core/KestruneProcessor.h"

#include <benchmark/benchmark.h>

namespace
{

// Times a processor on one looped second of synthetic stereo input. The registration at the end
// runs rates, which lists the rate, block and setting triples; processBlock reads each triple back
// by position, sets parameters, prepares the processor, builds the input and only then enters the
// timed loop. The enumerators travel as plain integers, so their order fixes the setting numbers
// shown in the results.
enum class Setting
{
    defaults,
    heavy,
    denormalInput,
    deharsh
};

void setParam (kestrune::KestruneProcessor& proc, const juce::String& id, float value)
{
    // Takes the value in the parameter's own units and normalises it for the host call. The id
    // must exist, as the pointer is used unchecked.
    auto* param = proc.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Hot input into every model, fast times, every filter and DeHarsh working.
void applyHeavyCompression (kestrune::KestruneProcessor& proc)
{
    setParam (proc, "pre_gain", 18.0f);
    for (int k = 0; k < kestrune::KestruneProcessor::kNumSlots; ++k)
        setParam (proc, "slot" + juce::String (k) + "_trim", 12.0f);
    setParam (proc, "attack_mult", 0.25f);
    setParam (proc, "release_mult", 0.25f);
    setParam (proc, "pre_hpf", 60.0f);
    setParam (proc, "pre_lpf", 16000.0f);
    setParam (proc, "post_hpf", 40.0f);
    setParam (proc, "post_lpf", 15000.0f);
    setParam (proc, "mix", 0.8f);
    setParam (proc, "deharsh", 1.0f);
}

void processBlock (benchmark::State& state)
{
    const double rate = (double)state.range (0);
    const int block = (int)state.range (1);
    const auto setting = (Setting)state.range (2);

    // Declared before the processor so that it is destroyed after it.
    const juce::ScopedJuceInitialiser_GUI juce;
    kestrune::KestruneProcessor proc;
    if (setting == Setting::heavy)
        applyHeavyCompression (proc);
    if (setting == Setting::deharsh)
        setParam (proc, "deharsh", 1.0f);
    proc.prepareToPlay (rate, block);

    // One second of programme-like input: a bass line, a presence tone and noise.
    const int length = (int)rate;
    juce::AudioBuffer<float> source (2, length);
    juce::Random rng (1);
    // With |x| at most 0.5, a scale of 1e-39 keeps every sample below the smallest normal float,
    // about 1.18e-38.
    const float scale = setting == Setting::denormalInput ? 1e-39f : 1.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate;
            const double x = 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * t) +
                             0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 3100.0 * t + ch) +
                             0.2 * (rng.nextDouble() - 0.5);
            source.setSample (ch, i, scale * (float)x);
        }

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    int position = 0;
    for (auto _ : state)
    {
        // Only whole blocks are read: at 44100 Hz and 512 samples, 86 blocks fit and the last 68
        // samples go unused.
        if (position + block > length)
            position = 0;
        // processBlock works in place, so each iteration needs fresh input; this copy is part of
        // the measured time.
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, source, ch, position, block);
        position += block;
        proc.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    // A 512-sample block at 44100 Hz holds 11.6 ms of audio, so 0.1 ms of CPU time per iteration
    // reads as about 116.
    state.counters["realtime"] =
        benchmark::Counter ((double)block / rate, benchmark::Counter::kIsIterationInvariantRate);
}

void rates (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({"rate", "block", "setting"});
    for (const int setting : {(int)Setting::defaults, (int)Setting::heavy, (int)Setting::deharsh})
        for (const int rate : {44100, 48000, 96000})
            for (const int block : {64, 512})
                b->Args ({rate, block, setting});
    b->Args ({44100, 512, (int)Setting::denormalInput});
}

} // namespace

BENCHMARK (processBlock)->Apply (rates)->MinTime (0.5);
