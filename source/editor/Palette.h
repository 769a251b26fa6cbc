#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kestrune::ui
{

// The eight colours every painted surface takes its ink from.
struct Palette
{
    juce::Colour bg;
    juce::Colour text;
    juce::Colour text2;
    juce::Colour text3;
    juce::Colour hairline; // translucent: takes its tone from the bg it is painted over
    juce::Colour line;     // translucent too
    juce::Colour accent;
    juce::Colour danger;
};

inline const Palette kLight{juce::Colour (0xffffffffu), juce::Colour (0xff0b0b0bu), juce::Colour (0xff4f4f4au),
                            juce::Colour (0xff66665fu), juce::Colour (0x1c0b0b0bu), juce::Colour (0x3d0b0b0bu),
                            juce::Colour (0xff9a4a00u), juce::Colour (0xffb3261eu)};

inline const Palette kDark{juce::Colour (0xff0e0e0eu), juce::Colour (0xfff4f4f2u), juce::Colour (0xffc2c2bcu),
                           juce::Colour (0xffa1a19bu), juce::Colour (0x21ffffffu), juce::Colour (0x47ffffffu),
                           juce::Colour (0xfff2a65au), juce::Colour (0xffff8a80u)};

inline const juce::String kMinus{juce::CharPointer_UTF8 ("\xe2\x88\x92")}; // U+2212 MINUS SIGN
inline const juce::String kTimes{juce::CharPointer_UTF8 ("\xc3\x97")};     // U+00D7 MULTIPLICATION SIGN
inline const juce::String kDots{juce::CharPointer_UTF8 ("\xe2\x80\xa6")};  // U+2026 HORIZONTAL ELLIPSIS

// The palette of the system's appearance right now. Every paint asks afresh,
// so an appearance change shows at the next repaint.
const Palette& currentPalette();

} // namespace kestrune::ui
