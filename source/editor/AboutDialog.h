#pragma once

#include "editor/KestruneLNF.h"
#include "updates/UpdateChecker.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrune
{

class KestruneProcessor;

/** The About window's content: the product name, its version and build, the
    update check with its outcome, and four link buttons to the maker's pages.
    Each opening makes a new dialog, owned and deleted by its window. */
class AboutDialog : public juce::Component, private juce::DarkModeSettingListener
{
public:
    /** Build-time addresses of the link buttons (see README.md). */
    static const char* const kWebsiteUrl;
    static const char* const kInstagramUrl;
    static const char* const kYouTubeUrl;
    static const char* const kDonateUrl;

    explicit AboutDialog (KestruneProcessor& processor);
    ~AboutDialog() override;

    /** The editor's About action: opens a new About window, modal to the
        application, and returns without waiting for it to close. */
    static void open (KestruneProcessor& processor);

    /** "Version 1.0.0 (161)". */
    static juce::String versionText();

    void doUpdateCheck();

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    // Colours handed to the status line and the window when they were made
    // are taken again from the new palette, then everything repaints.
    void darkModeSettingChanged() override;

    void showResult (const UpdateChecker::Result& result);

    KestruneLNF lnf;
    juce::TextButton checkButton{"Check for Updates"};
    juce::TextButton websiteButton{"Website"};
    juce::TextButton instagramButton{"Instagram"};
    juce::TextButton youtubeButton{"YouTube"};
    juce::TextButton donateButton{"Donate"};
    juce::Label statusLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutDialog)
};

} // namespace kestrune
