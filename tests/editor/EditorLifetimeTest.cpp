#include "DesktopSession.h"
#include "editor/KestruneEditor.h"

#include <gtest/gtest.h>

#include <memory>

namespace kestrune
{
namespace
{

using test::DesktopSession;

// Closing the editor while every meter is moving: each timer stops before its
// component's members go, so no tick runs on a half-destroyed strip or row
// (run under AddressSanitizer to see it).
TEST (EditorLifetime, ClosingWhileMetersAnimate)
{
    KestruneProcessor processor;
    for (int round = 0; round < 3; ++round)
    {
        auto* editor = dynamic_cast<KestruneEditor*> (processor.createEditor());
        ASSERT_NE (editor, nullptr);
        if (DesktopSession::available())
        {
            editor->addToDesktop (0);
            editor->setVisible (true);
        }

        auto& root = editor->getRootPanel();
        std::atomic<bool> running{true};
        // The audio side keeps publishing, as a playing host would.
        auto publisher = std::thread (
            [&]
            {
                for (float t = 0.0f; running.load(); t += 1.0f)
                {
                    for (auto& model : processor.compressors)
                        model->meterGrDb.store (6.0f + 5.0f * std::sin (t * 0.1f), std::memory_order_relaxed);
                    processor.deharshMeter[0].store (3.0f);
                    processor.deharshMeter[1].store (4.0f);
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                }
            });

        ASSERT_TRUE (DesktopSession::pumpUntil (
            [&]
            {
                for (auto& strip : root.strips)
                    if (strip->getMeterLevel() <= 0.0f)
                        return false;
                return root.globalRow->getDeharshLevel (1) > 0.0f;
            },
            3000));

        delete editor;
        // Ticks already queued for the deleted components must not run.
        ASSERT_TRUE (DesktopSession::runQueuedMessages (3000));
        running.store (false);
        publisher.join();
    }
}

} // namespace
} // namespace kestrune
