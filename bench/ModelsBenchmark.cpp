// Cost of each compressor model, and of all seven, in time per stereo
// sample at the 88.2 kHz processing rate (a 44.1 kHz host, oversampled 2x).
// The models run the widest build of their loops the processor runs well.

#include "models/ModelTable.h"
#include "models/simd/InstructionSet.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{

constexpr double kRate = 88200.0;
constexpr int kBlock = 512;
constexpr int kSourceBlocks = 64;

std::unique_ptr<kestrune::CompressorBase> makeModel (int slot)
{
    return kestrune::ModelTable::make (slot);
}

// Programme-like stereo input: noise and a tone under an envelope that
// swings from -40 to 0 dBFS four times a second, so every model attacks,
// releases and compresses.
juce::AudioBuffer<float> makeSource()
{
    juce::AudioBuffer<float> source (2, kBlock * kSourceBlocks);
    std::uint32_t state = 1;
    for (int i = 0; i < source.getNumSamples(); ++i)
    {
        const double t = i / kRate;
        const double envelope = std::pow (10.0, (-20.0 + 20.0 * std::sin (2.0 * 3.14159265 * 4.0 * t)) / 20.0);
        for (int ch = 0; ch < 2; ++ch)
        {
            state = state * 1664525u + 1013904223u;
            const double noise = static_cast<double> (state >> 8) / 8388608.0 - 1.0;
            const double tone = std::sin (2.0 * 3.14159265 * (220.0 + 110.0 * ch) * t);
            source.setSample (ch, i, static_cast<float> (envelope * (0.5 * noise + 0.5 * tone)));
        }
    }
    return source;
}

// Runs the given models once per block on a fresh copy of the next source
// block, as the slot mixer does, and reports the time per stereo sample.
// `reference`, when given, holds per model a call that replaces process.
void runModels (benchmark::State& state, std::vector<std::unique_ptr<kestrune::CompressorBase>>& models,
                void (*const* reference) (kestrune::CompressorBase&, juce::AudioBuffer<float>&) = nullptr)
{
    const auto source = makeSource();
    juce::AudioBuffer<float> work (2, kBlock);
    for (auto& m : models)
    {
        m->prepare (kRate, kBlock);
        m->setTimeMultipliers (1.0f, 1.0f);
    }

    const juce::ScopedNoDenormals noDenormals;
    int block = 0;
    for (auto _ : state)
    {
        for (size_t i = 0; i < models.size(); ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
                work.copyFrom (ch, 0, source, ch, block * kBlock, kBlock);
            if (reference != nullptr)
                reference[i](*models[i], work);
            else
                models[i]->process (work);
            benchmark::DoNotOptimize (work.getReadPointer (0));
        }
        block = (block + 1) % kSourceBlocks;
    }
    state.counters["per_stereo_sample"] = benchmark::Counter (
        static_cast<double> (state.iterations()) * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void oneModel (benchmark::State& state)
{
    std::vector<std::unique_ptr<kestrune::CompressorBase>> models;
    models.push_back (makeModel (static_cast<int> (state.range (0))));
    state.SetLabel (models.front()->getName().toStdString());
    runModels (state, models);
}

void allSevenModels (benchmark::State& state)
{
    std::vector<std::unique_ptr<kestrune::CompressorBase>> models;
    for (int slot = 0; slot < kestrune::ModelTable::kNumModels; ++slot)
        models.push_back (makeModel (slot));
    runModels (state, models);
}

// The seven with a narrower build of their loops than the processor would
// run: the x86-64 baseline, and AVX2.
void allSevenModelsCapped (benchmark::State& state)
{
    using Loops = kestrune::InstructionSet::Loops;
    kestrune::InstructionSet::cap (state.range (0) == 0 ? Loops::baseline : Loops::avx2);
    allSevenModels (state);
    kestrune::InstructionSet::cap (Loops::avx512);
}

// The seven with the exact library functions in place of the fast ones.
void allSevenModelsExactMath (benchmark::State& state)
{
    using Reference = void (*) (kestrune::CompressorBase&, juce::AudioBuffer<float>&);
    Reference references[kestrune::ModelTable::kNumModels];
    for (int slot = 0; slot < kestrune::ModelTable::kNumModels; ++slot)
        references[slot] = kestrune::ModelTable::entry (slot).processReference;
    std::vector<std::unique_ptr<kestrune::CompressorBase>> models;
    for (int slot = 0; slot < kestrune::ModelTable::kNumModels; ++slot)
        models.push_back (makeModel (slot));
    runModels (state, models, references);
}

} // namespace

BENCHMARK (oneModel)->DenseRange (0, 6)->ArgName ("slot");
BENCHMARK (allSevenModels);
BENCHMARK (allSevenModelsCapped)->Arg (0)->Arg (1)->ArgName ("avx2");
BENCHMARK (allSevenModelsExactMath);
