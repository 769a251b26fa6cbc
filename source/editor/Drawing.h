#pragma once

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrune::ui
{

// The four looks of a chip (a small labelled box used for toggles).
enum class Chip
{
    solid,       // text fill, bg label
    outline,     // text outline and label
    struck,      // line outline, text3 label struck through
    accentSolid, // accent fill, bg label
};

// Draws one line of text starting at (x, baseline); `tracking` is extra space
// in pixels after every character (0 lays the text out with kerning).
void drawTextAt (juce::Graphics& g, const juce::String& text, const juce::Font& font, float x, float baseline,
                 juce::Colour colour, float tracking);

// The width of `text` laid out on one line, without letter spacing.
float textWidth (const juce::Font& font, const juce::String& text, float tracking = 0.0f);

// A value text centred in the top 14 pixels of `area`.
void drawValue (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, bool dim);

// A small bold caption, letter-spaced by 1.3 pixels, centred on `area` with
// its line box centred 5.5 pixels below the top.
void drawLabel (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area);

// A decibel value: "0.0" below 0.05 in magnitude, else a sign (+ or U+2212)
// and one decimal.
juce::String fmtDb (float db);

void drawChip (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, Chip kind);

// Fills `area` (in the local units of `c`, painted through `g`) snapped to
// device pixels: each side becomes a whole number of pixels (at least one)
// centred where it was, so a hairline covers whole pixels instead of two
// half-covered ones, and is one device pixel wide at scale 1.
void fillHairline (juce::Graphics& g, const juce::Component& c, juce::Rectangle<float> area);

} // namespace kestrune::ui
