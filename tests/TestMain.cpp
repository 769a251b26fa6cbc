#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace
{

// GoogleTest marks every test of a suite whose SetUpTestSuite failed as
// skipped, and ctest counts a skipped test as no failure. Each such test is
// failed here instead: the suite's own failure (printed above it) is what
// the test reports.
class FailTestsOfABrokenSuite : public testing::EmptyTestEventListener
{
    void OnTestStart (const testing::TestInfo& info) override
    {
        const auto* suite = testing::UnitTest::GetInstance()->current_test_suite();
        if (suite != nullptr && suite->ad_hoc_test_result().Failed())
            ADD_FAILURE() << "the set-up of " << info.test_suite_name() << " failed; see above";
    }
};

} // namespace

// Parameter trees, timers and components need JUCE's message manager.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append (new FailTestsOfABrokenSuite);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
