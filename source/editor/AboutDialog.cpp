/*
 * Builds the content of the About window, a fixed 380 x 300 layout of painted text and rules with
 * buttons and a status line placed between them. open launches the window, which then owns the
 * dialog. A click on the check button starts an asynchronous update check, whose result comes back
 * through showResult to the status line and may open a page in the browser. The dialog listens for
 * dark mode changes from construction to destruction, since some colours are stored outside paint.
 */
#include "editor/AboutDialog.h"

#include "core/BuildInfo.h"
#include "editor/Drawing.h"
#include "editor/Palette.h"
#include "editor/Typography.h"
#include "updates/BrowserLauncher.h"

namespace kestrune
{

const char* const AboutDialog::kWebsiteUrl = KESTRUNE_WEBSITE_URL;
const char* const AboutDialog::kInstagramUrl = KESTRUNE_INSTAGRAM_URL;
const char* const AboutDialog::kYouTubeUrl = KESTRUNE_YOUTUBE_URL;
const char* const AboutDialog::kDonateUrl = KESTRUNE_DONATE_URL;

namespace
{

// The header gives checkButton this same text as its first caption. Change both together, or the
// caption will differ once a check has finished.
const juce::String kCheckText{"Check for Updates"};
const juce::String kCreditText{"Made by the kestrune authors."};

} // namespace

AboutDialog::AboutDialog (KestruneProcessor&)
{
    setLookAndFeel (&lnf);

    checkButton.onClick = [this] { doUpdateCheck(); };

    const std::pair<juce::TextButton*, const char*> links[] = {
        {&websiteButton, kWebsiteUrl},
        {&instagramButton, kInstagramUrl},
        {&youtubeButton, kYouTubeUrl},
        {&donateButton, kDonateUrl},
    };

    // Each handler holds its own String copy of the address, because the links array is gone by
    // the time a button is clicked.
    for (const auto& [button, address] : links)
        button->onClick = [target = juce::String (address)] { BrowserLauncher::open (target); };

    statusLabel.setFont (ui::textFont (11.0f, "Regular"));
    statusLabel.setColour (juce::Label::textColourId, ui::currentPalette().text3);
    statusLabel.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    statusLabel.setJustificationType (juce::Justification::centredLeft);

    for (auto* child : std::initializer_list<juce::Component*>{&checkButton, &statusLabel, &websiteButton,
                                                               &instagramButton, &youtubeButton, &donateButton})
        addAndMakeVisible (child);

    setSize (380, 300);
    // Desktop keeps a plain pointer to the listener, so the destructor has to take it off again.
    juce::Desktop::getInstance().addDarkModeSettingListener (this);
}

AboutDialog::~AboutDialog()
{
    juce::Desktop::getInstance().removeDarkModeSettingListener (this);
    // The component must let go of lnf before that member is destroyed.
    setLookAndFeel (nullptr);
}

void AboutDialog::open (KestruneProcessor& processor)
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "About kestrune";
    options.dialogBackgroundColour = ui::currentPalette().bg;
    // The window deletes the dialog when it closes, so nothing else may keep or delete this
    // pointer.
    options.content.setOwned (new AboutDialog (processor));
    options.componentToCentreAround = nullptr;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;

    // JUCE 7 sizes the window for its own title bar before it switches to the
    // native one, which would leave the content 2 x 28 pixels too large.
    if (auto* window = options.launchAsync())
    {
        window->setContentComponentSize (380, 300);
        // The resize above leaves the window off centre, so it is centred again at its final size.
        window->centreWithSize (window->getWidth(), window->getHeight());
    }
}

juce::String AboutDialog::versionText()
{
    return "Version " + juce::String (kVersionString) + " (" + juce::String (kBuildNumber) + ")";
}

void AboutDialog::doUpdateCheck()
{
    // The button stays disabled until showResult runs, so clicks cannot start a second check from
    // this dialog meanwhile.
    checkButton.setEnabled (false);
    checkButton.setButtonText ("Checking" + ui::kDots);

    // The window may close while the check runs; a late result then finds no dialog.
    UpdateChecker::checkAsync (
        [dialog = juce::Component::SafePointer<AboutDialog> (this)] (UpdateChecker::Result result)
        {
            if (dialog != nullptr)
                dialog->showResult (result);
        });
}

// Ends the check that doUpdateCheck began: the button is restored first, whatever the outcome. An
// error takes precedence over the other fields, and its own text is not shown. When an update is
// available and has an address, the browser opens at once, with no further click.
void AboutDialog::showResult (const UpdateChecker::Result& result)
{
    checkButton.setEnabled (true);
    checkButton.setButtonText (kCheckText);

    if (result.error.isNotEmpty())
    {
        statusLabel.setText ("Unable to check for updates. Check the internet connection.", juce::dontSendNotification);
    }
    else if (result.available)
    {
        statusLabel.setText ("Update available: build " + juce::String (result.build), juce::dontSendNotification);

        if (result.url.isNotEmpty())
            BrowserLauncher::open (result.url);
    }
    else
    {
        statusLabel.setText ("kestrune is up to date.", juce::dontSendNotification);
    }
}

void AboutDialog::paint (juce::Graphics& g)
{
    const auto& palette = ui::currentPalette();
    const auto width = getWidth();

    g.fillAll (palette.bg);

    ui::drawTextAt (g, "KESTRUNE", ui::wideFont (26.0f), 20.0f, 44.0f, palette.text, 0.0f);

    const auto smallFont = ui::textFont (11.5f, "Regular");
    const auto version = versionText();
    // The text is measured in the font it is drawn with, so its right edge falls 20 pixels from
    // the window's edge whatever the version's length.
    ui::drawTextAt (g, version, smallFont, (float)width - 20.0f - ui::textWidth (smallFont, version), 44.0f,
                    palette.text3, 0.0f);

    g.setColour (palette.text);
    g.fillRect (20, 54, width - 40, 2);

    g.setColour (palette.hairline);
    // Separates the update area from the link buttons, which resized places at y = 218 to 244; the
    // credit line goes below them.
    g.fillRect (20, 204, width - 40, 1);

    ui::drawTextAt (g, kCreditText, smallFont, 20.0f, 276.0f, palette.text3, 0.0f);
}

void AboutDialog::darkModeSettingChanged()
{
    const auto& palette = ui::currentPalette();
    // The label keeps the colour it was given, so it needs the new one explicitly; paint asks for
    // the palette on every call and only needs the repaint.
    statusLabel.setColour (juce::Label::textColourId, palette.text3);
    // There is no parent window until the dialog has been put into one, hence the null check.
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->setBackgroundColour (palette.bg);
    repaint();
}

void AboutDialog::resized()
{
    const auto width = getWidth();

    checkButton.setBounds (20, 94, width - 40, 28);
    // A Label insets its text by a border, so its bounds start 4 pixels left of the 20-pixel
    // margin.
    statusLabel.setBounds (16, 128, width - 40, 18);

    // Four equal buttons with 6-pixel gaps between 20-pixel margins.
    const auto linkWidth = (width - 58) / 4;
    juce::TextButton* const links[] = {&websiteButton, &instagramButton, &youtubeButton, &donateButton};

    // At width 380 the division gives 322 / 4 = 80, so the buttons start at 20, 106, 192 and 278.
    // The last ends at 358, 2 pixels short of the margin because of the rounding.
    for (int i = 0; i < 4; ++i)
        links[i]->setBounds (20 + i * (linkWidth + 6), 218, linkWidth, 26);
}

} // namespace kestrune
