/*
 * Exercises the About dialog: what it paints, where its children sit, which addresses it opens,
 * what it shows after an update check, and how its window opens, closes and changes colours. The
 * fixture puts a script named xdg-open at the front of PATH, so opened addresses become lines in a
 * file that the tests read back. Update checks go to a LocalHttpServer through a scoped endpoint
 * override, installed before the dialog is built. Clicks and results arrive as queued messages, so
 * the tests pump the message loop until a condition holds and then assert.
 */
#include "LocalHttpServer.h"
#include "TemporaryFolder.h"
#include "editor/DesktopSession.h"

#include "core/KestruneProcessor.h"
#include "editor/AboutDialog.h"
#include "editor/KestruneEditor.h"
#include "editor/Palette.h"
#include "editor/Typography.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrune
{
namespace
{

const juce::String kUnable{"Unable to check for updates. Check the internet connection."};
const juce::String kUpToDate{"kestrune is up to date."};
const juce::String kDownload{"https://downloads.example.com/kestrune-162.dmg"};

// The url goes in without JSON escaping, so it must hold no quote or backslash. document (162,
// "u") gives {"build": 162, "mac": {"url": "u"}}.
juce::String document (int build, const juce::String& url)
{
    return "{\"build\": " + juce::String (build) + ", \"mac\": {\"url\": \"" + url + "\"}}";
}

// Records every glyph a paint draws, with its position and font, while still
// rendering into the image.
class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    struct Glyph
    {
        int number;
        float x;
        float baseline;
        juce::Font font;
    };

    explicit GlyphRecorder (const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer (image) {}

    void drawGlyph (int glyphNumber, const juce::AffineTransform& t) override
    {
        // The translation part of the transform is the glyph's place on its baseline. The base
        // call still renders it, so one image serves glyph and pixel checks.
        glyphs.push_back ({glyphNumber, t.mat02, t.mat12, getFont()});
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, t);
    }

    // Where `text` was drawn as one run in its own layout: the run's left and
    // right edges (glyph boxes, whitespace included) and its font.
    struct Run
    {
        bool found = false;
        float left = 0, right = 0, baseline = 0;
        juce::Font font;
    };

    // Tries each recorded glyph as the start of the text: lays the text out at the origin in that
    // glyph's font, draws it into a second recorder and compares the two sequences. The first
    // match wins; without one, the result has found == false and its other members mean nothing.
    Run find (const juce::String& text) const
    {
        for (size_t start = 0; start < glyphs.size(); ++start)
        {
            const auto& first = glyphs[start];
            juce::GlyphArrangement layout;
            layout.addLineOfText (first.font, text, 0.0f, 0.0f);

            // The glyphs the text's own layout draws, in the same font.
            juce::Image scratch (juce::Image::ARGB, 1, 1, true);
            // Only the recorded positions matter here, not the pixels, so one pixel is enough.
            GlyphRecorder reference (scratch);
            {
                juce::Graphics g (reference);
                layout.draw (g);
            }

            const auto& expected = reference.glyphs;

            // An empty expectation would match anywhere and has no front() to read. The second
            // test keeps start + i inside the recording.
            if (expected.empty() || start + expected.size() > glyphs.size())
                continue;

            // The shift from the reference layout, which starts at x 0, to the drawn text. If the
            // first glyph was drawn at 20 and sits at 0 in the reference, dx is 20 and the box
            // edges below move by 20 too.
            const auto dx = first.x - expected.front().x;
            bool matches = true;

            for (size_t i = 0; i < expected.size() && matches; ++i)
            {
                const auto& drawn = glyphs[start + i];
                // Baselines must be equal, but x gets a small tolerance, since advances added up
                // from another origin round differently.
                matches = drawn.number == expected[i].number && drawn.baseline == first.baseline &&
                          std::abs (drawn.x - (expected[i].x + dx)) < 0.01f;
            }

            if (matches)
            {
                const auto box = layout.getBoundingBox (0, -1, true);
                return {true, box.getX() + dx, box.getRight() + dx, first.baseline, first.font};
            }
        }

        return {};
    }

    std::vector<Glyph> glyphs;
};

// The dialog's children in the order it adds them.
struct DialogParts
{
    juce::TextButton* check = nullptr;
    juce::Label* status = nullptr;
    std::vector<juce::TextButton*> links;
};

// Sorts the children by type and order: the first TextButton is the check button and the later
// ones are links. The pointers belong to the dialog and dangle once it is destroyed.
DialogParts partsOf (juce::Component& dialog)
{
    DialogParts parts;

    for (auto* child : dialog.getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*> (child))
            parts.status = label;
        else if (auto* button = dynamic_cast<juce::TextButton*> (child))
        {
            if (parts.check == nullptr)
                parts.check = button;
            else
                parts.links.push_back (button);
        }
    }

    return parts;
}

class AboutDialogTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE (test::DesktopSession::available()) << "run under tests/editor/with-x-server.sh";

        // The browser opener JUCE runs on Linux, replaced by one that records its argument.
        browserFolder = std::make_unique<test::TemporaryFolder> ("kestrune-browser");
        ASSERT_TRUE (browserFolder->exists()) << browserFolder->getError();
        browserDir = browserFolder->getFile();
        const auto dir = browserDir;
        const auto opener = dir.getChildFile ("xdg-open");
        // The script appends, so several openings in one test add up, and "$1" is quoted so that
        // the address is recorded as received. The last argument asks for plain LF endings,
        // because a carriage return would become part of the interpreter's name in the #! line.
        ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                                                 dir.getChildFile ("opened.txt").getFullPathName() + "'\n",
                                             false, false, "\n"));
        ASSERT_TRUE (opener.setExecutePermission (true));
        const juce::String path{std::getenv ("PATH")};
        // The folder has to come first so that a search for xdg-open meets the script before an
        // installed one. Child processes inherit this PATH.
        setenv ("PATH", (dir.getFullPathName() + ":" + path).toRawUTF8(), 1);
    }

    static void TearDownTestSuite() { browserFolder.reset(); }

    // The record is shared by the whole suite, so lines left by an earlier test would count as
    // openings of this one.
    void SetUp() override { openedFile().deleteFile(); }

    static juce::File openedFile() { return browserDir.getChildFile ("opened.txt"); }

    // A file that does not exist loads as an empty string, so no opening gives an empty array.
    static juce::StringArray readOpened()
    {
        juce::StringArray lines;
        lines.addLines (openedFile().loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    // The addresses the browser stand-in was given, once `expected` of them have
    // arrived and a little longer, so that an extra opening would show too.
    static juce::StringArray openedAddresses (int expected)
    {
        // With expected at 0 the condition already holds, and the 300 ms below are the time in
        // which an unwanted opening can show. A timeout is not reported here; it shows in the
        // caller's comparison.
        test::DesktopSession::pumpUntil ([&] { return readOpened().size() >= expected; }, 3000);
        test::DesktopSession::pump (300);
        return readOpened();
    }

    KestruneProcessor processor;
    LocalHttpServer server;
    LocalHttpServer::RefusingAddress refused;

    // Static because SetUpTestSuite() fills them before any fixture object exists.
    inline static std::unique_ptr<test::TemporaryFolder> browserFolder;
    inline static juce::File browserDir;
};

TEST_F (AboutDialogTest, PaintsTitleVersionAndCreditOnTheirBaselines)
{
    AboutDialog dialog (processor);
    juce::Image image (juce::Image::ARGB, dialog.getWidth(), dialog.getHeight(), true);
    GlyphRecorder recorder (image);
    {
        juce::Graphics g (recorder);
        // Calling paint() directly leaves the child components out, so the recorder sees only what
        // the dialog draws itself.
        dialog.paint (g);
    }

    EXPECT_EQ (AboutDialog::versionText(), "Version 1.0.0 (161)");

    const auto version = recorder.find ("Version 1.0.0 (161)");
    ASSERT_TRUE (version.found);
    EXPECT_NEAR (version.right, 380.0f - 20.0f, 0.01f) << "right-aligned 20 pixels from the edge";
    EXPECT_EQ (version.baseline, 44.0f);
    EXPECT_FLOAT_EQ (ui::pointHeight (version.font), 11.5f);

    const auto title = recorder.find ("KESTRUNE");
    ASSERT_TRUE (title.found);
    EXPECT_NEAR (title.left, 20.0f, 0.01f);
    EXPECT_EQ (title.baseline, 44.0f);
    EXPECT_FLOAT_EQ (ui::pointHeight (title.font), 26.0f);

    // The credit line: one run starting at x 20 on baseline 276, in the small font.
    const auto credit = std::find_if (recorder.glyphs.begin(), recorder.glyphs.end(),
                                      [] (const auto& glyph) { return glyph.baseline == 276.0f; });
    // The credit is found by its baseline and not by its text, so its wording can change without
    // breaking this test.
    ASSERT_NE (credit, recorder.glyphs.end());
    EXPECT_NEAR (credit->x, 20.0f, 0.01f);
    EXPECT_FLOAT_EQ (ui::pointHeight (credit->font), 11.5f);

    // The rule under the title: 2 pixels of text colour from y 54, nothing above or below.
    const auto& palette = ui::currentPalette();
    EXPECT_EQ (image.getPixelAt (190, 54), palette.text);
    EXPECT_EQ (image.getPixelAt (190, 55), palette.text);
    EXPECT_EQ (image.getPixelAt (190, 56), palette.bg);
    // Columns 19 and 360 lie just outside the rule: starting at x 20 and 340 wide, it ends at
    // column 359.
    EXPECT_EQ (image.getPixelAt (19, 54), palette.bg);
    EXPECT_EQ (image.getPixelAt (360, 54), palette.bg);
}

TEST_F (AboutDialogTest, LaysOutTheButtonsAndTheStatusLine)
{
    AboutDialog dialog (processor);
    const auto parts = partsOf (dialog);

    ASSERT_NE (parts.check, nullptr);
    ASSERT_NE (parts.status, nullptr);
    ASSERT_EQ (parts.links.size(), 4u);

    EXPECT_EQ (dialog.getBounds(), juce::Rectangle<int> (0, 0, 380, 300));
    EXPECT_EQ (parts.check->getBounds(), juce::Rectangle<int> (20, 94, 340, 28));
    EXPECT_EQ (parts.check->getButtonText(), "Check for Updates");
    EXPECT_EQ (parts.status->getBounds(), juce::Rectangle<int> (16, 128, 340, 18));
    EXPECT_TRUE (parts.status->getText().isEmpty());

    const char* const names[] = {"Website", "Instagram", "YouTube", "Donate"};
    // Each step is 86, a button of 80 and a gap of 6, so the last button ends at 278 + 80 = 358.
    const int xs[] = {20, 106, 192, 278};

    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (parts.links[i]->getButtonText(), names[i]);
        EXPECT_EQ (parts.links[i]->getBounds(), juce::Rectangle<int> (xs[i], 218, 80, 26)) << names[i];
    }
}

TEST_F (AboutDialogTest, LinkButtonsOpenTheirAddresses)
{
    AboutDialog dialog (processor);
    const auto parts = partsOf (dialog);

    // triggerClick() only posts a message; the clicks take effect when openedAddresses() pumps the
    // loop.
    for (auto* link : parts.links)
        link->triggerClick();

    auto opened = openedAddresses (4);
    // Each opening runs in its own process, so the order of the lines is not fixed. With both
    // sides sorted, a missing or doubled address still fails.
    opened.sort (false);

    juce::StringArray expected{AboutDialog::kWebsiteUrl, AboutDialog::kInstagramUrl, AboutDialog::kYouTubeUrl,
                               AboutDialog::kDonateUrl};
    expected.sort (false);
    EXPECT_EQ (opened, expected);
}

// One reply of the server and what the dialog makes of it: status is the HTTP status sent,
// expectedStatus the text of the status line.
struct OutcomeCase
{
    const char* name;
    int status;
    juce::String body;
    juce::String expectedStatus;
    juce::StringArray expectedOpened;
};

TEST_F (AboutDialogTest, ShowsEachOutcomeOfACheck)
{
    // The running build is 161, so 162 and 200 are newer. A newer build with a plain http address
    // still reads as up to date, and $(id) must reach the browser unexpanded. The 404 row carries
    // a valid document, which shows that the HTTP status alone is enough to fail a check.
    const OutcomeCase cases[] = {
        {"newer build", 200, document (162, kDownload), "Update available: build 162", {kDownload}},
        {"same build", 200, document (161, kDownload), kUpToDate, {}},
        {"newer build over plain http", 200, document (200, "http://downloads.example.com/k.dmg"), kUpToDate, {}},
        {"newer build with a shell expansion",
         200,
         document (200, "https://x.example.com/$(id)"),
         "Update available: build 200",
         {"https://x.example.com/$(id)"}},
        {"HTML page", 200, "<html><body>Moved</body></html>", kUnable, {}},
        {"not found", 404, document (162, kDownload), kUnable, {}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // SetUp() runs once for the test and not for each row, so the record is cleared here as
        // well.
        openedFile().deleteFile();
        server.setReply ("/about/latest.json", {c.status, "application/json", c.body, false});
        // The second endpoint refuses connections, so the reply above decides the outcome.
        // Declared before the dialog, the override also outlives it.
        const UpdateChecker::ScopedTestEndpoints seam (
            {server.addressOf ("/about/latest.json"), refused.address(), 2000, server.certificateFile()});

        AboutDialog dialog (processor);
        const auto parts = partsOf (dialog);
        // A new dialog has an empty status line; the planted text tells keeping the old text apart
        // from having none.
        parts.status->setText ("previous outcome", juce::dontSendNotification);

        parts.check->triggerClick();
        // The disabled button shows that the check has begun. Without this wait, the later wait
        // for an enabled button could succeed before the queued click had run.
        ASSERT_TRUE (test::DesktopSession::pumpUntil ([&] { return !parts.check->isEnabled(); }, 2000));
        // Bytes above 127 need CharPointer_UTF8, because juce::String takes a plain char pointer
        // as ASCII.
        EXPECT_EQ (parts.check->getButtonText(), "Checking" + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6")));
        EXPECT_EQ (parts.status->getText(), "previous outcome") << "the status line keeps its text while checking";

        ASSERT_TRUE (test::DesktopSession::pumpUntil ([&] { return parts.check->isEnabled(); }, 8000));
        EXPECT_EQ (parts.check->getButtonText(), "Check for Updates");
        EXPECT_EQ (parts.status->getText(), c.expectedStatus);
        EXPECT_EQ (openedAddresses (c.expectedOpened.size()), c.expectedOpened)
            << "the browser opens once, and only for an update";
    }
}

TEST_F (AboutDialogTest, ResultAfterTheDialogClosedIsDropped)
{
    // The primary never answers, so the result comes a second later, from the fallback.
    server.setReply ("/silent/latest.json", {200, {}, {}, true});
    // Build 162 is newer than 161, so a result that was delivered after all would open the browser
    // and be noticed.
    server.setReply ("/late/latest.json", {200, "application/json", document (162, kDownload), false});
    const UpdateChecker::ScopedTestEndpoints seam ({server.addressOf ("/silent/latest.json"),
                                                    server.addressOf ("/late/latest.json"), 1000,
                                                    server.certificateFile()});

    auto first = std::make_unique<AboutDialog> (processor);
    partsOf (*first).check->triggerClick();
    // The dialog may go only once the check is running; a click still in the queue would be lost
    // with its button.
    ASSERT_TRUE (test::DesktopSession::pumpUntil ([&] { return !partsOf (*first).check->isEnabled(); }, 2000));
    first.reset();

    AboutDialog second (processor);
    const auto parts = partsOf (second);

    // The server logs a path before it replies, so the result may still be on its way here. The
    // pumping in openedAddresses() gives it time to arrive.
    ASSERT_TRUE (
        test::DesktopSession::pumpUntil ([&] { return server.requestedPaths().contains ("/late/latest.json"); }, 8000));
    EXPECT_TRUE (openedAddresses (0).isEmpty()) << "a dropped result opens nothing";
    EXPECT_TRUE (parts.status->getText().isEmpty());
    EXPECT_EQ (parts.check->getButtonText(), "Check for Updates");
    EXPECT_TRUE (parts.check->isEnabled());
}

std::vector<juce::DialogWindow*> aboutWindows()
{
    std::vector<juce::DialogWindow*> windows;

    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = dynamic_cast<juce::DialogWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            if (w->getName() == "About kestrune")
                windows.push_back (w);

    return windows;
}

// Waits for the About window to be on screen.
juce::Component::SafePointer<juce::DialogWindow> shownAboutWindow()
{
    // A SafePointer turns null when the window is deleted, which is how pressEscape() sees that it
    // has gone. If no window appears in time, callers get null and assert on it.
    juce::Component::SafePointer<juce::DialogWindow> window;
    test::DesktopSession::pumpUntil (
        [&]
        {
            const auto windows = aboutWindows();
            window = windows.empty() ? nullptr : windows.front();
            return window != nullptr && window->isShowing();
        },
        3000);
    return window;
}

void pressEscape (juce::Component::SafePointer<juce::DialogWindow> window)
{
    ASSERT_NE (window->getPeer(), nullptr);
    // Going through the peer gives the key the route of a real key press.
    window->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (test::DesktopSession::pumpUntil ([&] { return window == nullptr; }, 3000))
        << "Escape closes and deletes the window";
}

TEST_F (AboutDialogTest, OpensAModalWindowThatEscapeCloses)
{
    AboutDialog::open (processor);
    const auto window = shownAboutWindow();
    ASSERT_NE (window, nullptr);

    EXPECT_TRUE (window->isCurrentlyModal());
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_FALSE (window->isResizable());
    EXPECT_EQ (window->getBackgroundColour(), ui::currentPalette().bg);
    ASSERT_NE (dynamic_cast<AboutDialog*> (window->getContentComponent()), nullptr);
    EXPECT_EQ (window->getContentComponent()->getWidth(), 380);
    EXPECT_EQ (window->getContentComponent()->getHeight(), 300);
    // The same bounds as in the layout test, so the window has not resized its content.
    EXPECT_EQ (partsOf (*window->getContentComponent()).links.at (3)->getBounds(),
               juce::Rectangle<int> (278, 218, 80, 26));

    pressEscape (window);
}

TEST_F (AboutDialogTest, CreditClickInTheEditorOpensOneModalAboutWindow)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto& root = dynamic_cast<KestruneEditor&> (*editor).getRootPanel();
    editor->addToDesktop (0);
    editor->setVisible (true);
    ASSERT_NE (editor->getPeer(), nullptr);

    // The credit becomes clickable once the header has been painted.
    root.createComponentSnapshot (root.getLocalBounds());
    // The snapshot above is taken only for the painting it causes; its image is dropped.
    ASSERT_FALSE (root.getCreditBounds().isEmpty());

    // Plays a click as the window system reports it: a move without buttons, a press and a
    // release, with rising times. The credit's bounds are in the root panel's coordinates and the
    // peer expects the editor's, hence the conversion.
    const auto click = [&]
    {
        const auto at = editor->getLocalPoint (&root, root.getCreditBounds().getCentre()).toFloat();
        auto* peer = editor->getPeer();
        const auto time = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {}, 0.0f, 0.0f, time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at,
                                juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, time + 1);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {}, 0.0f, 0.0f, time + 2);
    };

    click();
    const auto window = shownAboutWindow();
    ASSERT_NE (window, nullptr) << "clicking the credit opens the About window";
    EXPECT_TRUE (editor->isCurrentlyBlockedByAnotherModalComponent());

    click();
    // Lets the messages queued by the second click run, so that a second window would exist before
    // the count.
    ASSERT_TRUE (test::DesktopSession::runQueuedMessages (3000));
    EXPECT_EQ (aboutWindows().size(), 1u) << "the editor ignores clicks while the About window is open";

    pressEscape (window);
    EXPECT_FALSE (editor->isCurrentlyBlockedByAnotherModalComponent());
}

TEST_F (AboutDialogTest, TakesTheColoursOfANewAppearanceAndPaintsWithTheCurrentPalette)
{
    // The other tests expect the light appearance, whatever happens here.
    struct LightAgain
    {
        // Done in a destructor because a failed ASSERT returns from the test at once and would
        // skip a call at its end.
        ~LightAgain() { test::DesktopSession::setDarkAppearance (false); }
    } lightAgain;

    ASSERT_TRUE (test::DesktopSession::setDarkAppearance (true));

    AboutDialog::open (processor);
    const auto window = shownAboutWindow();
    ASSERT_NE (window, nullptr);
    auto& dialog = *window->getContentComponent();
    const auto status = partsOf (dialog).status;

    // Each call paints the dialog anew, so the pixel shows the palette in force at that moment.
    const auto paintedPixel = [&] (int x, int y)
    { return dialog.createComponentSnapshot (dialog.getLocalBounds()).getPixelAt (x, y); };

    EXPECT_EQ (window->getBackgroundColour(), ui::kDark.bg);
    EXPECT_EQ (status->findColour (juce::Label::textColourId), ui::kDark.text3);
    EXPECT_EQ (paintedPixel (5, 5), ui::kDark.bg);
    EXPECT_EQ (paintedPixel (190, 54), ui::kDark.text) << "the rule under the near-white title";

    ASSERT_TRUE (test::DesktopSession::setDarkAppearance (false));
    EXPECT_EQ (window->getBackgroundColour(), ui::kLight.bg) << "the window follows the new appearance";
    // The label stores its colour, so this holds only if the dialog sets it again when the
    // appearance changes.
    EXPECT_EQ (status->findColour (juce::Label::textColourId), ui::kLight.text3);
    EXPECT_EQ (paintedPixel (5, 5), ui::kLight.bg) << "every paint takes the palette afresh";
    EXPECT_EQ (paintedPixel (190, 54), ui::kLight.text);

    pressEscape (window);
}

} // namespace
} // namespace kestrune
