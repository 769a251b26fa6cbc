/*
 * Drives the models with a sine and tabulates their gain-reduction meters as tab-separated text.
 * runTone() does the measuring for both tables: staticCurves() calls it once per input level and
 * averages the tail, stepResponses() calls it once per direction and prints the blocks around the
 * change. header() names the columns in the order of models, which is also the order of the meters
 * runTone() returns.
 */
#include "ModelCurves.h"

#include <cmath>

namespace kestrune
{

namespace
{
constexpr float kLowestDb = -45.0f;
constexpr float kHighestDb = 0.0f;
constexpr double kSettleSeconds = 2.0;
constexpr double kAverageSeconds = 0.25;

float gainOf (float db)
{
    return std::pow (10.0f, db / 20.0f);
}
} // namespace

ModelCurves::ModelCurves (std::vector<CompressorBase*> modelsToMeasure) : models (std::move (modelsToMeasure)) {}

juce::String ModelCurves::header (const juce::String& firstColumn) const
{
    juce::String line = firstColumn;
    // A space inside a name would split it into two columns for a reader that separates on
    // whitespace.
    for (auto* model : models)
        line << "\t" << model->getName().replaceCharacter (' ', '_');
    return line + "\n";
}

std::vector<std::vector<float>> ModelCurves::runTone (int numSamples, float levelBeforeDb, float levelAfterDb,
                                                      int changeAt)
{
    for (auto* model : models)
    {
        model->prepare (kRate, kBlock);
        model->setTimeMultipliers (1.0f, 1.0f);
    }

    // A trailing partial block is dropped: 176400 samples / 32 gives 5512 blocks.
    const auto numBlocks = numSamples / kBlock;
    std::vector<std::vector<float>> meters (models.size(), std::vector<float> ((size_t)numBlocks));
    juce::AudioBuffer<float> block (2, kBlock);
    const auto before = gainOf (levelBeforeDb);
    const auto after = gainOf (levelAfterDb);
    const auto phaseStep = 2.0 * juce::MathConstants<double>::pi * kToneHz / kRate;

    for (int b = 0; b < numBlocks; ++b)
    {
        for (size_t m = 0; m < models.size(); ++m)
        {
            // The tone is written again for every model, so nothing process() leaves in the shared
            // block reaches the next one. The phase comes from the absolute sample number and so
            // runs on unbroken across blocks and the level change.
            for (int i = 0; i < kBlock; ++i)
            {
                const auto n = b * kBlock + i;
                const auto v = (n < changeAt ? before : after) * (float)std::sin (phaseStep * n);
                block.setSample (0, i, v);
                block.setSample (1, i, v);
            }
            models[m]->process (block);
            meters[m][(size_t)b] = models[m]->meterGrDb.load (std::memory_order_relaxed);
        }
    }
    return meters;
}

juce::String ModelCurves::staticCurves()
{
    juce::String text = header ("input_dBFS");
    const auto settle = (int)(kSettleSeconds * kRate);
    // 22050 samples make 689 whole blocks, about 250 periods of the tone. This must stay below the
    // 5512 blocks of a run, because the average counts back from the end.
    const auto averaged = (int)(kAverageSeconds * kRate) / kBlock;

    for (auto level = kLowestDb; level <= kHighestDb; level += 1.0f)
    {
        const auto meters = runTone (settle, level, level, 0);
        text << juce::String (level, 1);
        for (const auto& meter : meters)
        {
            // The mean of the last blocks' largest reductions: the steady
            // reduction, with a sine's ripple averaged out.
            double sum = 0.0;
            for (auto it = meter.end() - averaged; it != meter.end(); ++it)
                sum += (double)*it;
            text << "\t" << juce::String (sum / averaged, 3);
        }
        text << "\n";
    }
    return text;
}

juce::String ModelCurves::stepResponses()
{
    juce::String text;
    const auto settle = (int)(kSettleSeconds * kRate);
    const auto shown = (int)(3.0 * kRate);
    const auto lead = (int)(0.05 * kRate);
    const auto msPerBlock = 1000.0 * kBlock / kRate;

    const struct
    {
        const char* title;
        float from, to;
    } steps[] = {{"step up by 10 dB at 0 ms", kStepLowDb, kStepHighDb},
                 {"step down by 10 dB at 0 ms", kStepHighDb, kStepLowDb}};

    for (const auto& step : steps)
    {
        // The change comes after 2 s, exactly 2000 periods, so the gain jumps at a zero crossing
        // of the sine.
        const auto meters = runTone (settle + shown, step.from, step.to, settle);
        text << "# " << step.title << "\n" << header ("time_ms");
        // Block 5374 comes first: it ends at sample 172000, 4400 before the change, and prints as
        // -49.887. The upper bound equals runTone()'s block count, which keeps the index in range.
        for (auto b = (settle - lead) / kBlock; b < (settle + shown) / kBlock; ++b)
        {
            // The time of a block's end, where its meter value was taken.
            text << juce::String ((b + 1) * msPerBlock - 1000.0 * settle / kRate, 3);
            for (const auto& meter : meters)
                text << "\t" << juce::String (meter[(size_t)b], 3);
            text << "\n";
        }
        text << "\n\n";
    }
    return text;
}

} // namespace kestrune
