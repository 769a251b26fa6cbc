#pragma once

#include "models/CompressorBase.h"

#include <memory>

namespace kestrune
{

// The seven models in slot order, the one list the processor, the tests and
// the benchmarks build them from.
class ModelTable
{
public:
    static constexpr int kNumModels = 7;

    struct Entry
    {
        ModelIdentity identity;
        std::unique_ptr<CompressorBase> (*make)();
        // The model's processReference: the same processing with the exact
        // library functions, for the tests and the benchmarks.
        void (*processReference) (CompressorBase& model, juce::AudioBuffer<float>& buffer);
    };

    // slot is 0..kNumModels - 1.
    static const Entry& entry (int slot) noexcept;
    static std::unique_ptr<CompressorBase> make (int slot) { return entry (slot).make(); }

    // Runs each slot's model over its buffer (models[k] made by make (k)),
    // with the same samples and meters as each model's process; where one
    // model's loop runs inside another's (LinkedModel::processTogether), the
    // two serial chains overlap and the pair costs less than the two apart.
    static void processAll (CompressorBase* const* models, juce::AudioBuffer<float>* const* buffers);
};

} // namespace kestrune
