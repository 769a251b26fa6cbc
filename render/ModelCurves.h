#pragma once

#include "models/CompressorBase.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace kestrune
{

// Measures the character of compressor models as data for plots: the static
// curve (gain reduction against a steady sine's level) and the gain-reduction
// response to a 10 dB step of the input level, up and back down. The models
// run stereo at the processing rate they have inside kestrune at a 44.1 kHz
// host rate, reading each one's published meterGrDb block by block.
class ModelCurves
{
public:
    static constexpr double kRate = 88200.0;
    static constexpr int kBlock = 32;
    static constexpr double kToneHz = 1000.0;

    // Sine levels (peak, dBFS) of the step: from kStepLowDb up by 10 dB.
    static constexpr float kStepLowDb = -24.0f;
    static constexpr float kStepHighDb = kStepLowDb + 10.0f;

    explicit ModelCurves (std::vector<CompressorBase*> modelsToMeasure);

    // A header row of column names, then: input level in dBFS, then each model's gain reduction in dB.
    juce::String staticCurves();

    // Columns: time in ms from the step, then each model's gain reduction in
    // dB; one block for the step up, one for the step back down, separated
    // by two blank lines (gnuplot's data-set index).
    juce::String stepResponses();

private:
    // Runs every model on the same sine for numSamples, from a level and
    // gain that may change at one sample, and returns per block the meter of
    // each model.
    std::vector<std::vector<float>> runTone (int numSamples, float levelBeforeDb, float levelAfterDb, int changeAt);

    juce::String header (const juce::String& firstColumn) const;

    std::vector<CompressorBase*> models;
};

} // namespace kestrune
