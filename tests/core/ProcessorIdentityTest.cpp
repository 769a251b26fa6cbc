/*
 * Checks what the processor answers when a host asks about it, before any audio is prepared or
 * rendered. The first test offers bus layouts and compares the verdicts, the second reads the
 * default buses, MIDI flags and program calls, and the last goes through the plugin entry point
 * that a host uses to create the processor.
 */
#include "core/KestruneProcessor.h"

#include <gtest/gtest.h>

namespace
{

using juce::AudioChannelSet;

struct LayoutCase
{
    const char* what;
    AudioChannelSet in, out;
    bool accepted;
};

TEST (ProcessorIdentity, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    kestrune::KestruneProcessor processor;
    // The LCR and quadraphonic rows have equal input and output, so matching alone is not enough
    // to be accepted. The row with both sides disabled shows the same for zero channels.
    const LayoutCase cases[] = {
        {"mono to mono", AudioChannelSet::mono(), AudioChannelSet::mono(), true},
        {"stereo to stereo", AudioChannelSet::stereo(), AudioChannelSet::stereo(), true},
        {"mono to stereo", AudioChannelSet::mono(), AudioChannelSet::stereo(), false},
        {"stereo to mono", AudioChannelSet::stereo(), AudioChannelSet::mono(), false},
        {"no input", AudioChannelSet::disabled(), AudioChannelSet::stereo(), false},
        {"no input, no output", AudioChannelSet::disabled(), AudioChannelSet::disabled(), false},
        {"LCR", AudioChannelSet::createLCR(), AudioChannelSet::createLCR(), false},
        {"quadraphonic", AudioChannelSet::quadraphonic(), AudioChannelSet::quadraphonic(), false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The layout is only queried, not applied, so one processor can serve all the cases
        // without one affecting the next.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted);
    }
}

TEST (ProcessorIdentity, AnswersTheHostsIdentityQuestions)
{
    kestrune::KestruneProcessor processor;
    EXPECT_EQ (processor.getName(), "kestrune");
    EXPECT_EQ (processor.getBusCount (true), 1);
    EXPECT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    // With no layout requested by a host, the default is stereo on both sides.
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.hasEditor());

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // Index 3 is out of range with a single program, and selecting it must leave program 0
    // current.
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // Renaming has no effect: the name stays empty, as it does for an index that does not exist.
    processor.changeProgramName (0, "renamed");
    EXPECT_TRUE (processor.getProgramName (0).isEmpty());
    EXPECT_TRUE (processor.getProgramName (5).isEmpty());
}

TEST (ProcessorIdentity, FactoryCreatesAKestruneProcessor)
{
    // The factory returns a raw pointer that the caller owns, so the unique_ptr takes it at once
    // and frees it even if the assertion ends the test early.
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    ASSERT_NE (dynamic_cast<kestrune::KestruneProcessor*> (p.get()), nullptr);
    EXPECT_EQ (p->getParameters().size(), 31);
}

} // namespace
