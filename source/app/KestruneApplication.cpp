#include "app/SettingsFileCheck.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <iostream>

namespace kestrune
{

// The stand-alone app: JUCE's own stand-alone application, with the same
// settings-file options, names and window, except that the settings file is
// checked before the wrapper's plug-in holder reads it. A damaged file is
// kept aside and the app starts with its defaults, saying so once.
class KestruneApplication final : public juce::JUCEApplication
{
public:
    KestruneApplication()
    {
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#else
        options.folderName = "";
#endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override
    {
        return juce::CharPointer_UTF8 (JucePlugin_Name);
    }
    const juce::String getApplicationVersion() override
    {
        return JucePlugin_VersionString;
    }
    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // Before getUserSettings(), which reads the file.
        const auto check = SettingsFileCheck::checkAndSetAside (options.getDefaultFile());
        const bool usable = check.problem.isEmpty() || check.keptAs != juce::File();

        // A damaged file that could not be moved is not read, and nothing is
        // saved over it: the app runs without a settings file this time.
        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            usable ? appProperties.getUserSettings() : nullptr, false, juce::String(), nullptr,
            juce::Array<juce::StandalonePluginHolder::PluginInOuts>());
        mainWindow->setVisible (true);

        if (check.problem.isNotEmpty())
            tellAboutDamagedSettings (options.getDefaultFile(), check);
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
        }
        else
        {
            quit();
        }
    }

private:
    void tellAboutDamagedSettings (const juce::File& settings, const SettingsFileCheck::Outcome& check)
    {
        const auto where = check.keptAs != juce::File()
                               ? "It was kept as " + check.keptAs.getFullPathName() + "."
                               : "It could not be moved aside, so it was left as it is and this session will "
                                 "not save settings.";
        const auto message = "kestrune could not use its settings file " + settings.getFullPathName() + ": " +
                             check.problem + ". " + where + " kestrune starts with its default settings.";
        std::cerr << message << std::endl;
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "kestrune settings", message,
                                                "OK", mainWindow.get());
    }

    juce::PropertiesFile::Options options;
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};

} // namespace kestrune

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new kestrune::KestruneApplication();
}
