#include "DesktopSession.h"
#include "editor/KestruneEditor.h"

#include <iostream>

// Writes editor-light.png and editor-dark.png of the editor's window as the X
// server shows it, with a few slots compressing, one switched off and one
// soloed-looking strip set, for the README. Runs under with-x-server.sh:
//   with-x-server.sh kestrune_editor_screenshot docs/images
namespace
{

using kestrune::test::DesktopSession;

bool shoot (bool dark, const juce::File& file)
{
    if (!DesktopSession::setDarkAppearance (dark))
        return false;

    kestrune::KestruneProcessor processor;
    const auto set = [&] (const char* id, float value)
    {
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };
    set ("slot1_blend", 0.62f);
    set ("slot2_trim", 3.5f);
    set ("slot3_enabled", 0.0f);
    set ("slot4_blend", 0.35f);
    set ("slot6_trim", -4.0f);
    set ("pre_gain", 2.5f);
    set ("output_gain", -1.5f);
    set ("pre_hpf", 40.0f);
    set ("post_lpf", 16000.0f);
    set ("mix", 0.8f);
    set ("deharsh", 0.45f);
    // Slot 4 is switched off, and the mic-pre colour stage of slot 5 never reduces gain.
    const float reduction[] = {4.2f, 2.1f, 7.8f, 0.0f, 0.0f, 5.5f, 9.6f};

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    editor->setTopLeftPosition (20, 20);
    editor->addToDesktop (0);
    editor->setVisible (true);
    DesktopSession::pumpUntil (
        [&]
        {
            for (size_t i = 0; i < 7; ++i)
                processor.compressors[i]->meterGrDb.store (reduction[i]);
            processor.deharshMeter[0].store (2.5f);
            processor.deharshMeter[1].store (4.0f);
            return false;
        },
        1500);

    const auto image = DesktopSession::grabWindow (*editor);
    if (!image.isValid())
        return false;
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : ".");
    dir.createDirectory();
    for (const auto dark : {false, true})
    {
        const auto file = dir.getChildFile (dark ? "editor-dark.png" : "editor-light.png");
        if (!shoot (dark, file))
        {
            std::cerr << "could not capture " << file.getFullPathName() << "\n";
            return 1;
        }
        std::cout << file.getFullPathName() << "\n";
    }
    return 0;
}
