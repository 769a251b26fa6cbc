#pragma once

#include "models/CompressorBase.h"
#include "models/DistressorCompressor.h"
#include "models/Fairchild670Compressor.h"
#include "models/LA2ACompressor.h"
#include "models/LA4Compressor.h"
#include "models/ModelTable.h"
#include "models/SSLMicPreCompressor.h"
#include "models/Spanky1176Compressor.h"
#include "models/VSC3Compressor.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrune::test
{

constexpr int kNumModels = ModelTable::kNumModels;
constexpr double kPi = 3.14159265358979323846;

// The rates the models run at behind a 44.1 kHz / 48 kHz host with 2x oversampling.
inline const double kRates[] = {88200.0, 96000.0};

inline std::unique_ptr<CompressorBase> makeModel (int slot)
{
    return ModelTable::make (slot);
}

// The model in `slot` run through its reference path (the exact library
// functions in place of the fast ones).
inline void processReference (CompressorBase& model, int slot, juce::AudioBuffer<float>& buffer)
{
    ModelTable::entry (slot).processReference (model, buffer);
}

inline std::unique_ptr<CompressorBase> makePreparedModel (int slot, double sampleRate)
{
    auto model = makeModel (slot);
    model->prepare (sampleRate, 512);
    return model;
}

inline float gainOfDb (double dB)
{
    return static_cast<float> (std::pow (10.0, dB / 20.0));
}

// Deterministic white noise in [-amplitude, amplitude].
class Noise
{
public:
    explicit Noise (std::uint32_t seed = 1) : state (seed) {}

    float next (float amplitude)
    {
        state = state * 1664525u + 1013904223u;
        return amplitude * (static_cast<float> (state >> 8) / 8388608.0f - 1.0f);
    }

private:
    std::uint32_t state;
};

// Runs `model` for numSamples samples in blocks of blockSize, filling each
// sample from gen (index, channel). Returns the meter of the last block and,
// when `out` is given, appends every processed sample of channel `outChannel`.
template <typename Gen>
float runModel (CompressorBase& model, std::int64_t numSamples, Gen&& gen, int numChannels = 2,
                std::vector<float>* out = nullptr, int outChannel = 0, int blockSize = 256)
{
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    float meter = 0.0f;
    for (std::int64_t start = 0; start < numSamples; start += blockSize)
    {
        const int n = static_cast<int> (std::min<std::int64_t> (blockSize, numSamples - start));
        buffer.setSize (numChannels, n, false, false, true);
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, gen (start + i, ch));
        model.process (buffer);
        meter = model.meterGrDb.load();
        if (out != nullptr)
            out->insert (out->end(), buffer.getReadPointer (outChannel), buffer.getReadPointer (outChannel) + n);
    }
    return meter;
}

inline std::int64_t samplesOf (double seconds, double sampleRate)
{
    return static_cast<std::int64_t> (seconds * sampleRate);
}

} // namespace kestrune::test
