// kestrune-lv2-turtle OUTDIR BINARY URI VERSION [UIBINARY]: writes the LV2
// bundle's manifest.ttl and kestrune.ttl into OUTDIR, from the processor's
// own parameter layout, with the editor as its UI when UIBINARY is given.
// Run at build time.
#include "core/KestruneProcessor.h"
#include "lv2/Lv2Ports.h"
#include "lv2/TurtleWriter.h"

#include <fstream>
#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 5 && argc != 6)
    {
        std::cerr << "usage: kestrune-lv2-turtle OUTDIR BINARY URI VERSION [UIBINARY]\n";
        return 2;
    }
    const std::string dir = argv[1];
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    kestrune::KestruneProcessor processor;
    const kestrune::Lv2Ports ports (processor);
    const kestrune::TurtleWriter writer (ports, argv[3], argv[2], argv[4], argc == 6 ? argv[5] : "");

    for (const auto& [file, text] :
         {std::pair<std::string, std::string>{"manifest.ttl", writer.manifest ("kestrune.ttl")},
          {"kestrune.ttl", writer.description()}})
    {
        std::ofstream out (dir + "/" + file, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
        {
            std::cerr << "kestrune-lv2-turtle: cannot write " << dir << "/" << file << "\n";
            return 1;
        }
    }
    return 0;
}
