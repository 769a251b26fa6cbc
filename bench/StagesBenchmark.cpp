// Cost of each part of the audio path on its own, in ns per stereo sample
// (the ns/sample counter): the oversampler per host sample (up and down),
// the models and the level match per sample at the 88.2 kHz processing rate
// of a 44.1 kHz host, DeHarsh per host sample, the input and output stages
// per processing-rate sample. Each part runs its own units
// over blocks of 512 host samples of programme-like input. Beside the new
// units run what they replaced: juce::dsp::Oversampling and DeHarsh with the
// library's log10 and power.

#include "core/DeHarsh.h"
#include "core/HalfBandOversampler.h"
#include "core/InputStage.h"
#include "core/KestruneProcessor.h"
#include "core/LatencyDelay.h"
#include "core/LevelMatch.h"
#include "core/OutputStage.h"
#include "models/DistressorCompressor.h"
#include "models/Fairchild670Compressor.h"
#include "models/LA4Compressor.h"
#include "models/ModelTable.h"
#include "models/VSC3Compressor.h"
#include "models/simd/InstructionSet.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace
{

constexpr double kHostRate = 44100.0;
constexpr double kRate = 2.0 * kHostRate;
constexpr int kHostBlock = 512;
constexpr int kBlock = 2 * kHostBlock;

// A bass line, presence tones and noise under a slow swell, per channel.
std::vector<std::vector<float>> programme (int numSamples, double rate, int channels = 2)
{
    std::vector<std::vector<float>> x ((size_t)channels, std::vector<float> ((size_t)numSamples));
    juce::Random rng (1);
    const double pi = juce::MathConstants<double>::pi;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / rate;
            const double swell = 0.6 + 0.4 * std::sin (2.0 * pi * 2.0 * t + ch);
            x[(size_t)ch][(size_t)i] =
                (float)(swell * (0.3 * std::sin (2.0 * pi * 55.0 * t) + 0.15 * std::sin (2.0 * pi * 3100.0 * t + ch) +
                                 0.1 * std::sin (2.0 * pi * 7200.0 * t) + 0.2 * (rng.nextDouble() - 0.5)));
        }
    return x;
}

// Block number block of a 16-block programme into a model's work buffer.
void loadBlock (juce::AudioBuffer<float>& work, const std::vector<std::vector<float>>& source, int block)
{
    for (int ch = 0; ch < 2; ++ch)
        work.copyFrom (ch, 0, source[(size_t)ch].data() + (block % 16) * kBlock, kBlock);
}

void perSample (benchmark::State& state, int samplesPerIteration)
{
    // The inverse of a rate of samples·1e-9 per second: nanoseconds per sample.
    state.counters["ns/sample"] = benchmark::Counter (
        samplesPerIteration * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void oversamplerPolyphase (benchmark::State& state)
{
    kestrune::HalfBandOversampler oversampler;
    oversampler.prepare (kHostBlock);
    auto x = programme (kHostBlock, kHostRate);
    float* channels[2] = {x[0].data(), x[1].data()};
    for (auto _ : state)
    {
        oversampler.processUp (channels, 2, kHostBlock);
        oversampler.processDown (channels, 2, kHostBlock);
        benchmark::DoNotOptimize (channels[0][0]);
    }
    perSample (state, kHostBlock);
}

// The same in the AVX2 build (1) or the baseline build (2), where the processor has them.
void oversamplerBuild (benchmark::State& state)
{
    using Loops = kestrune::InstructionSet::Loops;
    state.SetLabel (state.range (0) == 1 ? "AVX2" : "baseline");
    kestrune::InstructionSet::cap (state.range (0) == 1 ? Loops::avx2 : Loops::baseline);
    oversamplerPolyphase (state);
    kestrune::InstructionSet::cap (Loops::avx512);
}

void oversamplerJuce (benchmark::State& state)
{
    juce::dsp::Oversampling<float> oversampling (2, 1, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                                 true, false);
    oversampling.initProcessing (kHostBlock);
    auto x = programme (kHostBlock, kHostRate);
    float* channels[2] = {x[0].data(), x[1].data()};
    juce::dsp::AudioBlock<float> block (channels, 2, (size_t)kHostBlock);
    for (auto _ : state)
    {
        oversampling.processSamplesUp (block);
        oversampling.processSamplesDown (block);
        benchmark::DoNotOptimize (channels[0][0]);
    }
    perSample (state, kHostBlock);
}

// Each of the seven models as the processor holds them, in slot order.
void model (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    kestrune::KestruneProcessor proc;
    auto& m = *proc.compressors[(size_t)state.range (0)];
    m.prepare (kRate, kBlock);
    state.SetLabel (m.getName().toStdString());
    const auto source = programme (kBlock * 16, kRate);
    juce::AudioBuffer<float> work (2, kBlock);
    int block = 0;
    for (auto _ : state)
    {
        loadBlock (work, source, block++);
        m.process (work);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    perSample (state, kBlock);
}

// All seven models over their own copies of one signal: each model's
// process (0), or ModelTable::processAll (1), which runs some models' loops
// inside another's.
void allModels (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    kestrune::KestruneProcessor proc;
    const bool together = state.range (0) == 1;
    state.SetLabel (together ? "processAll" : "one by one");
    const auto source = programme (kBlock * 16, kRate);
    std::array<juce::AudioBuffer<float>, kestrune::ModelTable::kNumModels> work;
    std::array<kestrune::CompressorBase*, kestrune::ModelTable::kNumModels> models;
    std::array<juce::AudioBuffer<float>*, kestrune::ModelTable::kNumModels> buffers;
    for (size_t k = 0; k < work.size(); ++k)
    {
        models[k] = proc.compressors[k].get();
        models[k]->prepare (kRate, kBlock);
        work[k].setSize (2, kBlock);
        buffers[k] = &work[k];
    }
    int block = 0;
    for (auto _ : state)
    {
        for (auto& w : work)
            loadBlock (w, source, block);
        ++block;
        if (together)
            kestrune::ModelTable::processAll (models.data(), buffers.data());
        else
            for (size_t k = 0; k < work.size(); ++k)
                models[k]->process (work[k]);
        benchmark::DoNotOptimize (work[0].getReadPointer (0));
    }
    perSample (state, kBlock);
}

// The 670 with the VCA model, LA4 and the Distressor in its loop, as
// processAll runs them: the group's cost alone, in ns per sample of the
// block, in the AVX-512 build (0), the AVX2 build (1) or the baseline (2),
// where the processor has them.
void group670 (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    using Loops = kestrune::InstructionSet::Loops;
    const Loops build[] = {Loops::avx512, Loops::avx2, Loops::baseline};
    state.SetLabel (state.range (0) == 0 ? "AVX-512" : state.range (0) == 1 ? "AVX2" : "baseline");
    kestrune::InstructionSet::cap (build[(size_t)state.range (0)]);
    kestrune::Fairchild670Compressor fairchild;
    kestrune::VSC3Compressor vca;
    kestrune::LA4Compressor la4;
    kestrune::DistressorCompressor distressor;
    kestrune::CompressorBase* const models[] = {&fairchild, &vca, &la4, &distressor};
    const auto source = programme (kBlock * 16, kRate);
    std::array<juce::AudioBuffer<float>, 4> work;
    for (size_t k = 0; k < work.size(); ++k)
    {
        models[k]->prepare (kRate, kBlock);
        work[k].setSize (2, kBlock);
    }
    int block = 0;
    for (auto _ : state)
    {
        for (auto& w : work)
            loadBlock (w, source, block);
        ++block;
        fairchild.processTogether (vca, la4, distressor, work[0], work[1], work[2], work[3]);
        benchmark::DoNotOptimize (work[0].getReadPointer (0));
    }
    kestrune::InstructionSet::cap (Loops::avx512);
    perSample (state, kBlock);
}

// The level match's pass over seven slot outputs and the conditioned signal
// (the reference loudness), stereo, all blends steady; with the reference's
// speed settled (0), or decaying from a burst all through the block (1); in
// the AVX-512 build (2), the AVX2 build (1) or the baseline build (0), where
// the processor has them.
void levelMatch (benchmark::State& state)
{
    const bool decaying = state.range (0) == 1;
    using Loops = kestrune::InstructionSet::Loops;
    const auto build = state.range (1) == 0 ? Loops::baseline : state.range (1) == 1 ? Loops::avx2 : Loops::avx512;
    state.SetLabel (std::string (decaying ? "speed decaying" : "speed settled") + (build == Loops::avx2 ? ", AVX2"
                                                                                   : build == Loops::baseline
                                                                                       ? ", baseline"
                                                                                       : ""));
    kestrune::InstructionSet::cap (build);
    kestrune::LevelMatch match;
    match.prepare (kRate);
    match.seed (0.02f, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f});
    const auto slotSignals = programme (kBlock, kRate, 2 * kestrune::LevelMatch::kSlots);
    std::vector<const float*> slots;
    for (const auto& s : slotSignals)
        slots.push_back (s.data());
    const auto conditionedSignal = programme (kBlock, kRate);
    const float* conditioned[2] = {conditionedSignal[0].data(), conditionedSignal[1].data()};
    const std::array<float, kestrune::LevelMatch::kSlots> blends{0.1f, 0.2f, 0.1f, 0.2f, 0.1f, 0.2f, 0.1f};
    std::vector<float> outL ((size_t)kBlock), outR ((size_t)kBlock);
    float* out[2] = {outL.data(), outR.data()};
    for (auto _ : state)
    {
        const kestrune::LevelMatch::Block block{slots.data(), nullptr, blends.data(), out, conditioned, 0, kBlock};
        if (decaying)
            match.reference.speed = 4.0f;
        match.process (block);
        benchmark::DoNotOptimize (outL[0]);
    }
    kestrune::InstructionSet::cap (kestrune::InstructionSet::Loops::avx512);
    perSample (state, kBlock);
}

// DeHarsh at 100 %, with FastMath (0) or the library's functions (1).
void deharsh (benchmark::State& state)
{
    kestrune::DeHarsh stage;
    stage.prepare (kHostRate);
    const bool reference = state.range (0) == 1;
    state.SetLabel (reference ? "library log10/pow" : "FastMath");
    const auto source = programme (kHostBlock * 16, kHostRate);
    std::vector<float> l ((size_t)kHostBlock), r ((size_t)kHostBlock);
    int block = 0;
    for (auto _ : state)
    {
        const size_t at = (size_t)(block++ % 16) * kHostBlock;
        std::copy (source[0].begin() + (long)at, source[0].begin() + (long)at + kHostBlock, l.begin());
        std::copy (source[1].begin() + (long)at, source[1].begin() + (long)at + kHostBlock, r.begin());
        if (reference)
            stage.processReference (l.data(), r.data(), kHostBlock, 1.0f);
        else
            stage.process (l.data(), r.data(), kHostBlock, 1.0f);
        benchmark::DoNotOptimize (l[0]);
    }
    perSample (state, kHostBlock);
}

// The input stage (pre gain, input cut filters) and the
// output stage (output cut filters, gain, low shelves) per sample at the
// processing rate, at the defaults (0: cut filters off, gains 0 dB) or with
// the cut filters on (1; pre gain 3 dB).
void inputStage (benchmark::State& state)
{
    const bool cuts = state.range (0) == 1;
    state.SetLabel (cuts ? "cut filters on" : "cut filters off");
    kestrune::InputStage stage;
    stage.prepare (kRate, kBlock);
    stage.snap (0.0f);
    const auto x = programme (kBlock, kRate);
    const float* in[2] = {x[0].data(), x[1].data()};
    const kestrune::InputStage::Settings settings{cuts ? 3.0f : 0.0f, cuts ? 80.0f : 20.0f, cuts ? 12000.0f : 20000.0f};
    for (auto _ : state)
    {
        stage.process (in, 2, kBlock, settings);
        benchmark::DoNotOptimize (stage.conditionedChannels()[0][0]);
    }
    perSample (state, kBlock);
}

void outputStage (benchmark::State& state)
{
    const bool cuts = state.range (0) == 1;
    state.SetLabel (cuts ? "cut filters on" : "cut filters off");
    kestrune::OutputStage stage;
    stage.prepare (kRate);
    stage.snap (0.0f, 0.0f);
    stage.reset();
    const auto source = programme (kBlock, kRate);
    auto x = source;
    float* channels[2] = {x[0].data(), x[1].data()};
    const float* conditioned[2] = {source[0].data(), source[1].data()};
    const kestrune::OutputStage::Settings settings{0.0f, cuts ? 40.0f : 20.0f, cuts ? 15000.0f : 20000.0f, 0.0f};
    int counter = 0;
    for (auto _ : state)
    {
        for (size_t ch = 0; ch < 2; ++ch)
            std::copy (source[ch].begin(), source[ch].end(), x[ch].begin());
        stage.process (channels, conditioned, 2, kBlock, settings, counter);
        counter = (counter + kBlock) % kestrune::OutputStage::kControlCadence;
        benchmark::DoNotOptimize (x[0][0]);
    }
    perSample (state, kBlock);
}

void latencyDelay (benchmark::State& state)
{
    // The dry copy's delay at the processing rate, out of place, over blocks of the host's size.
    kestrune::LatencyDelay delay;
    delay.prepare (61);
    const auto x = programme (kHostBlock, kHostRate);
    std::vector<std::vector<float>> y (2, std::vector<float> ((size_t)kHostBlock));
    const float* in[2] = {x[0].data(), x[1].data()};
    float* out[2] = {y[0].data(), y[1].data()};
    for (auto _ : state)
    {
        delay.process (in, out, 2, kHostBlock);
        benchmark::DoNotOptimize (y[0][0]);
    }
    perSample (state, kHostBlock);
}

} // namespace

BENCHMARK (oversamplerPolyphase)->MinTime (0.3);
BENCHMARK (oversamplerBuild)->Arg (1)->Arg (2)->MinTime (0.3);
BENCHMARK (oversamplerJuce)->MinTime (0.3);
BENCHMARK (model)->DenseRange (0, 6)->MinTime (0.3);
BENCHMARK (allModels)->Arg (0)->Arg (1)->MinTime (0.3);
BENCHMARK (group670)->DenseRange (0, 2)->MinTime (0.3);
BENCHMARK (levelMatch)
    ->Args ({0, 2})
    ->Args ({1, 2})
    ->Args ({0, 1})
    ->Args ({1, 1})
    ->Args ({0, 0})
    ->Args ({1, 0})
    ->MinTime (0.3);
BENCHMARK (deharsh)->Arg (0)->Arg (1)->MinTime (0.3);
BENCHMARK (inputStage)->Arg (0)->Arg (1)->MinTime (0.3);
BENCHMARK (outputStage)->Arg (0)->Arg (1)->MinTime (0.3);
BENCHMARK (latencyDelay)->MinTime (0.3);
