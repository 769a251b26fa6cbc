/*
 * Maps each slot number to a model's identity, factory and exact-maths run, and processes all
 * seven models in one pass. The entries are built at compile time from the model types, so callers
 * need only CompressorBase. The pass depends on the table's order: it names slots by number and
 * casts base pointers back to the types those slots make.
 */
#include "models/ModelTable.h"

#include "models/DistressorCompressor.h"
#include "models/Fairchild670Compressor.h"
#include "models/LA2ACompressor.h"
#include "models/LA4Compressor.h"
#include "models/SSLMicPreCompressor.h"
#include "models/Spanky1176Compressor.h"
#include "models/VSC3Compressor.h"

#include <array>

namespace kestrune
{

namespace
{
template <typename Model>
std::unique_ptr<CompressorBase> make()
{
    return std::make_unique<Model>();
}

// The cast is unchecked, so model must really be a Model, as one made by the same entry is.
template <typename Model>
void processReference (CompressorBase& model, juce::AudioBuffer<float>& buffer)
{
    static_cast<Model&> (model).processReference (buffer);
}

template <typename Model>
constexpr ModelTable::Entry entryOf() noexcept
{
    return {Model::kIdentity, &make<Model>, &processReference<Model>};
}

constexpr std::array<ModelTable::Entry, ModelTable::kNumModels> kEntries{
    entryOf<LA4Compressor>(),          entryOf<VSC3Compressor>(),      entryOf<DistressorCompressor>(),
    entryOf<Fairchild670Compressor>(), entryOf<SSLMicPreCompressor>(), entryOf<LA2ACompressor>(),
    entryOf<Spanky1176Compressor>(),
};
} // namespace

void ModelTable::processAll (CompressorBase* const* models, juce::AudioBuffer<float>* const* buffers)
{
    constexpr int la4 = 0, vca = 1, distressor = 2, fairchild = 3, la2a = 5, spanky = 6;
    // A reordered table stops the build here, before the casts below could reach the wrong type.
    // The qualified name is needed because ModelTable::make hides the free template.
    static_assert (kEntries[la4].make == &kestrune::make<LA4Compressor> &&
                   kEntries[vca].make == &kestrune::make<VSC3Compressor> &&
                   kEntries[distressor].make == &kestrune::make<DistressorCompressor> &&
                   kEntries[fairchild].make == &kestrune::make<Fairchild670Compressor> &&
                   kEntries[la2a].make == &kestrune::make<LA2ACompressor> &&
                   kEntries[spanky].make == &kestrune::make<Spanky1176Compressor>);
    // This leaves only slot 4, which neither group below includes.
    for (int k = 0; k < kNumModels; ++k)
        if (k != la4 && k != vca && k != distressor && k != fairchild && k != la2a && k != spanky)
            models[k]->process (*buffers[k]);
    // Guests and their buffers must be listed in the same order: vca, la4, distressor.
    static_cast<Fairchild670Compressor&> (*models[fairchild])
        .processTogether (static_cast<VSC3Compressor&> (*models[vca]), static_cast<LA4Compressor&> (*models[la4]),
                          static_cast<DistressorCompressor&> (*models[distressor]), *buffers[fairchild], *buffers[vca],
                          *buffers[la4], *buffers[distressor]);
    static_cast<LA2ACompressor&> (*models[la2a])
        .processTogether (static_cast<Spanky1176Compressor&> (*models[spanky]), *buffers[la2a], *buffers[spanky]);
}

const ModelTable::Entry& ModelTable::entry (int slot) noexcept
{
    return kEntries[static_cast<size_t> (slot)];
}

} // namespace kestrune
