/*
 * Runs the registered GoogleTest cases under JUCE.
 */
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    // Keeps JUCE's message manager alive until RUN_ALL_TESTS returns.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
