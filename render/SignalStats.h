/*
 * Gathers the peak and the sum of squares of a stream fed in block by block, and converts them to
 * decibels relative to 1.0 on request, so no samples need to be kept.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace kestrune
{

// Peak and RMS level over every channel of a stream of blocks.
class SignalStats
{
public:
    void add (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const auto* data = buffer.getReadPointer (ch, start);
            for (int i = 0; i < numSamples; ++i)
            {
                const auto v = (double)data[i];
                peak = std::max (peak, std::abs (v));
                sumOfSquares += v * v;
            }
        }
        // Counts the samples of every channel, as the sum does: 512 stereo frames add 1024.
        count += (std::int64_t)numSamples * buffer.getNumChannels();
    }

    double peakDb() const { return toDb (peak); }
    double rmsDb() const { return count > 0 ? toDb (std::sqrt (sumOfSquares / (double)count)) : toDb (0.0); }

private:
    // 0.5 gives about -6.0; zero is caught first, so silence reads as minus infinity.
    static double toDb (double v) { return v > 0.0 ? 20.0 * std::log10 (v) : -std::numeric_limits<double>::infinity(); }

    double peak = 0.0;
    double sumOfSquares = 0.0;
    std::int64_t count = 0;
};

} // namespace kestrune
