/*
 * Builds a RailFader on two gain parameters of a live processor and checks its layout, the path
 * from parameter to slider, and the way back, where a double-click on the slider resets the
 * parameter.
 */
#include "editor/RailFader.h"
#include "DesktopSession.h"
#include "core/KestruneProcessor.h"

#include <gtest/gtest.h>

namespace kestrune
{
namespace
{

TEST (RailFader, FollowsTheHostAndResetsToZeroDecibels)
{
    KestruneProcessor processor;
    for (const auto* id : {"pre_gain", "output_gain"})
    {
        RailFader fader (processor.apvts, id, "PRE");
        fader.setBounds (0, 0, 57, 418);
        EXPECT_EQ (fader.slider.getBounds(), juce::Rectangle<int> (0, 76, 57, 234));
        EXPECT_TRUE ((bool)fader.slider.getProperties()["rail"]);
        EXPECT_EQ ((int)fader.slider.getProperties()["ticks"], 7);

        // Automation moves the fader through the attachment.
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (-6.0f));
        EXPECT_NEAR (fader.slider.getValue(), -6.0, 1.0e-4) << id;
        EXPECT_EQ (fader.slider.getMinimum(), -18.0);
        EXPECT_EQ (fader.slider.getMaximum(), 18.0);

        // The slider still stands at -6 from the step above, so the zero read from the parameter
        // afterwards can only come from the reset travelling back through the attachment.
        fader.slider.mouseDoubleClick (
            test::mouseEvent (fader.slider, fader.slider.getLocalBounds().getCentre().toFloat(), 2));
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (id)->load(), 0.0f) << id;
    }
}

} // namespace
} // namespace kestrune
