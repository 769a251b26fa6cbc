// The editor opened and closed again and again on the message thread while
// the audio path processes on a thread of its own and a third thread
// automates parameters and solo flags, as hosts do. Run under
// ThreadSanitizer, this proves the three threads share state only through
// the atomics and the framework's own synchronisation.
#include "core/KestruneProcessor.h"
#include "editor/KestruneEditor.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <thread>

namespace juce
{
// JUCE's own message pump step (juce_events); modal loops are disabled in this
// build, so the test drives the message queue with it directly.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{

// Dispatches messages until `done` holds; false once `timeoutMs` has passed.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

// Dispatches until every message posted before the call has run: one posted
// now comes back behind them.
bool runQueuedMessages (int timeoutMs)
{
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    return pumpUntil ([delivered] { return *delivered; }, timeoutMs);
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
        // Until the strips' meter timers have read the processor's meters
        // several times while it processes (a strip has shown four new
        // levels, one a tick at most), and the paints and the attachments'
        // asynchronous updates queued meanwhile have run.
        auto* kestruneEditor = dynamic_cast<kestrune::KestruneEditor*> (editor.get());
        ASSERT_NE (kestruneEditor, nullptr);
        std::array<std::set<float>, kestrune::KestruneProcessor::kNumSlots> meterReadings;
        ASSERT_TRUE (pumpUntil (
            [&]
            {
                auto& strips = kestruneEditor->getRootPanel().strips;
                for (size_t k = 0; k < strips.size(); ++k)
                    if (meterReadings[k].insert (strips[k]->getMeterLevel()).second && meterReadings[k].size() >= 5)
                        return true;
                return false;
            },
            10000))
            << "round " << round;
        ASSERT_TRUE (runQueuedMessages (5000));
        editor.reset();
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
        ASSERT_TRUE (runQueuedMessages (5000));
    }

    running = false;
    audio.join();
    automation.join();

    EXPECT_GT (blocks.load(), rounds);
    EXPECT_EQ (nonFiniteBlocks.load(), 0);
}

} // namespace
