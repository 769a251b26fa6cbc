// The editor opened and closed again and again on the message thread while
// the audio path processes on a thread of its own and a third thread
// automates parameters and solo flags, as hosts do. Run under
// ThreadSanitizer, this proves the three threads share state only through
// the atomics and the framework's own synchronisation.
#include "core/KestruneProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace juce
{
// JUCE's own message pump step (juce_events); modal loops are disabled in this
// build, so the test drives the message queue with it directly.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{

void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

TEST (EditorThreads, EditorOpensAndClosesWhileAudioAndAutomationRun)
{
    kestrune::KestruneProcessor processor;
    constexpr int blockSize = 256;
    processor.setPlayConfigDetails (2, 2, 44100.0, blockSize);
    processor.prepareToPlay (44100.0, blockSize);

    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::atomic<int> nonFiniteBlocks{0};

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            for (int n = 0; running; ++n)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (ch, i, 0.4f * std::sin (0.013f * (float)(n * blockSize + i)));
                processor.processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        if (!std::isfinite (buffer.getSample (ch, i)))
                        {
                            ++nonFiniteBlocks;
                            ch = 2;
                            break;
                        }
                ++blocks;
            }
        });

    std::thread automation (
        [&]
        {
            juce::Random random (8);
            const auto& params = processor.getParameters();
            while (running)
            {
                params[random.nextInt (params.size())]->setValueNotifyingHost (random.nextFloat());
                processor.solo[(size_t)random.nextInt (kestrune::KestruneProcessor::kNumSlots)] = random.nextBool();
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
        });

    constexpr int rounds = 12;
    for (int round = 0; round < rounds; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        // Long enough for paints, the strips' 33 ms meter timers and the
        // attachments' asynchronous updates to run several times.
        pumpMessages (150);
        editor.reset();
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
        pumpMessages (10);
    }

    running = false;
    audio.join();
    automation.join();

    EXPECT_GT (blocks.load(), rounds);
    EXPECT_EQ (nonFiniteBlocks.load(), 0);
}

} // namespace
