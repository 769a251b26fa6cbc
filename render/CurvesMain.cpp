// kestrune-curves: writes the compressor models' static curves and step
// responses as plain data files for gnuplot (scripts/make-pictures.sh).

#include "ModelCurves.h"

#include "core/KestruneProcessor.h"

#include <iostream>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: kestrune-curves FOLDER   (writes static-curves.dat and step-response.dat)\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::CharPointer_UTF8 (argv[1]));
    if (!folder.createDirectory())
    {
        std::cerr << "kestrune-curves: cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    // The processor owns one instance of each model, in slot order.
    kestrune::KestruneProcessor processor;
    std::vector<kestrune::CompressorBase*> models;
    for (auto& model : processor.compressors)
        models.push_back (model.get());

    kestrune::ModelCurves curves (models);
    const auto staticFile = folder.getChildFile ("static-curves.dat");
    const auto stepFile = folder.getChildFile ("step-response.dat");
    if (!staticFile.replaceWithText (curves.staticCurves()) || !stepFile.replaceWithText (curves.stepResponses()))
    {
        std::cerr << "kestrune-curves: cannot write in " << folder.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "Wrote " << staticFile.getFullPathName() << " and " << stepFile.getFullPathName() << "\n";
    return 0;
}
