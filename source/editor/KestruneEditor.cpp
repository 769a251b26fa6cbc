/*
 * Hosts a root panel that is laid out at one fixed size and scaled as a whole to fit the window,
 * so the panel's own layout never sees the window size. It also opens the about dialog on the
 * panel's request and repaints when the desktop's dark mode setting changes.
 */
#include "editor/KestruneEditor.h"

#include "editor/AboutDialog.h"
#include "editor/Palette.h"

#include <cmath>

namespace kestrune
{

KestruneEditor::KestruneEditor (KestruneProcessor& p) :
    juce::AudioProcessorEditor (p), processorRef (p), meters (p), root (meters, p.apvts)
{
    setLookAndFeel (&lnf);
    addAndMakeVisible (root);
    root.onAbout = [this] { showAbout(); };
    juce::Desktop::getInstance().addDarkModeSettingListener (this);

    setResizable (true, true);
    if (auto* limits = getConstrainer())
    {
        limits->setFixedAspectRatio ((double)RootPanel::kWidth / (double)RootPanel::kHeight);
        limits->setSizeLimits (690, 420, 1610, 980);
    }
    setSize (RootPanel::kWidth, RootPanel::kHeight);
}

KestruneEditor::~KestruneEditor()
{
    // The Desktop object outlives this editor and would otherwise call a destroyed listener.
    juce::Desktop::getInstance().removeDarkModeSettingListener (this);
    setLookAndFeel (nullptr);
}

void KestruneEditor::showAbout()
{
    AboutDialog::open (processorRef);
}

void KestruneEditor::paint (juce::Graphics& g)
{
    g.fillAll (ui::currentPalette().bg);
}

void KestruneEditor::resized()
{
    const auto w = (float)getWidth();
    const auto h = (float)getHeight();
    // The smaller ratio lets the whole panel fit: at double width but normal height s is 1, and
    // the panel is centred between two empty sides.
    const auto s = std::min (w / (float)RootPanel::kWidth, h / (float)RootPanel::kHeight);
    const auto scaledW = std::round ((float)RootPanel::kWidth * s);
    const auto scaledH = std::round ((float)RootPanel::kHeight * s);

    root.setTransform ({});
    root.setBounds (0, 0, RootPanel::kWidth, RootPanel::kHeight);
    root.setTransform (juce::AffineTransform::scale (s).translated ((w - scaledW) * 0.5f, (h - scaledH) * 0.5f));
}

void KestruneEditor::darkModeSettingChanged()
{
    repaint();
}

} // namespace kestrune
