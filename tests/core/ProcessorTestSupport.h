/*
 * Helpers shared by the processor tests: they build a signal in memory, push it through
 * processBlock in host-sized pieces and measure the result as an amplitude, an RMS level or
 * decibels. Parameters are set by ID in plain units, and a probe reads the processor's private
 * state between blocks. The helpers keep no state themselves, but the processor does, so
 * consecutive render calls continue one stream. The low shelf formula gives an expected response
 * computed apart from the processor's own filters.
 */
#pragma once

#include "core/KestruneProcessor.h"

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

namespace kestrune
{

// White-box access to the processor's private audio-path state.
struct ProcessorProbe
{
    // Holds a reference, not a copy, so the processor must outlive the probe and each read shows
    // its state at that moment.
    explicit ProcessorProbe (KestruneProcessor& p) : proc (p) {}

    KestruneProcessor& proc;

    int maxBlock() const { return proc.maxBlock; }
    bool useOversampling() const { return proc.useOversampling; }
    double osRate() const { return proc.osRate; }
    int latency() const { return proc.latency; }
    // The auto& accessors hand out the live objects: advancing or resetting a smoother through
    // them changes what the processor does next.
    auto& mixSmoother() { return proc.dryMix.mixRamp; }
    auto& preGainSmoother() { return proc.input.preGain; }
    auto& passThroughSmoother() { return proc.output.passThrough; }
    auto& blendSmoothers() { return proc.slots.blends; }
    auto& trimSmoothers() { return proc.slots.trims; }
    auto& slotMatch() { return proc.levelMatch.slots; }
    float refLoudness() const { return proc.levelMatch.reference.loudness; }
    float lowShelfAppliedDb() const { return proc.output.lowEnd.appliedDb; }
    // The left/right records of "pre_hpf", "pre_lpf", "post_hpf" or "post_lpf".
    const std::array<CutFilter<float>, 2>& cutFilter (const juce::String& paramId) const
    {
        // Only the prefix and the suffix are tested, so "post_hpf" gives output.cuts.highPass. An
        // id without "pre" selects the output pair, and one without "hpf" the low-pass.
        const auto& pair = paramId.startsWith ("pre") ? proc.input.cuts : proc.output.cuts;
        return paramId.endsWith ("hpf") ? pair.highPass : pair.lowPass;
    }
    float lowEnv() const { return proc.output.lowEnd.envelope; }
    auto& deharsh() { return proc.deharsh; }

    // Every Biquad of the processor's own path with its name, left/right kept apart.
    void forEachSection (const std::function<void (const char*, bool right, const Biquad&)>& visit) const
    {
        // Each CutFilter holds two sections, so a pair makes four visits under one name, channel 1
        // being the right.
        const auto cutPair = [&] (const char* name, const std::array<CutFilter<float>, 2>& pair)
        {
            for (size_t ch = 0; ch < 2; ++ch)
            {
                visit (name, ch == 1, pair[ch].first);
                visit (name, ch == 1, pair[ch].second);
            }
        };
        cutPair ("preHpf", proc.input.cuts.highPass);
        cutPair ("preLpf", proc.input.cuts.lowPass);
        cutPair ("postHpf", proc.output.cuts.highPass);
        cutPair ("postLpf", proc.output.cuts.lowPass);
        const auto& lowEnd = proc.output.lowEnd;
        for (size_t ch = 0; ch < 2; ++ch)
        {
            visit ("lowShelfFixed", ch == 1, lowEnd.fixedShelf[ch]);
            visit ("lowBandLpf", ch == 1, lowEnd.bandLowPass[ch]);
            visit ("lowShelfDynamic", ch == 1, lowEnd.dynamicShelf[ch]);
            visit ("deharshRefHpf", ch == 1, proc.deharsh.refHpf[ch]);
            visit ("deharshRefLpf", ch == 1, proc.deharsh.refLpf[ch]);
        }
        // Four filters lie in one array, 0 and 1 for the left side, 2 and 3 for the right.
        for (size_t i = 0; i < 4; ++i)
            visit ("referenceKWeight", i >= 2, proc.levelMatch.reference.filters[i]);
        for (const auto& match : proc.levelMatch.slots)
            for (size_t i = 0; i < 4; ++i)
                visit ("slotMatch", i >= 2, match.filters[i]);
        // All bands share one name, so a visitor cannot tell from its arguments which band a
        // section belongs to.
        for (const auto& band : proc.deharsh.bands)
        {
            visit ("deharshBand", false, band.bp1L);
            visit ("deharshBand", true, band.bp1R);
            visit ("deharshBand", false, band.bp2L);
            visit ("deharshBand", true, band.bp2R);
        }
    }
};

// Takes the value in the parameter's own units and normalises it, because the host setter expects
// 0 to 1. The id must exist; jassert checks that in debug builds only.
inline void setParam (KestruneProcessor& proc, const juce::String& id, float value)
{
    auto* param = proc.apvts.getParameter (id);
    jassert (param != nullptr);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

inline void setAllSlotsEnabled (KestruneProcessor& proc, bool enabled)
{
    for (int k = 0; k < KestruneProcessor::kNumSlots; ++k)
        setParam (proc, "slot" + juce::String (k) + "_enabled", enabled ? 1.0f : 0.0f);
}

// A stereo signal of numSamples; generator(i, channel) gives each sample.
inline juce::AudioBuffer<float> makeSignal (int numChannels, int numSamples,
                                            const std::function<float (int, int)>& generator)
{
    // The constructor leaves the samples uninitialised, so the loops must write every one. They
    // finish channel 0 before channel 1, which matters to a generator that keeps state.
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, generator (i, ch));
    return buffer;
}

// The phase comes from the sample index, not from a running sum, so no rounding error builds up.
// It starts at zero and is the same on every channel.
inline juce::AudioBuffer<float> makeSine (int numChannels, int numSamples, double freq, double rate, float amplitude)
{
    return makeSignal (numChannels, numSamples,
                       [=] (int i, int) {
                           return amplitude * (float)std::sin (2.0 * juce::MathConstants<double>::pi * freq * i / rate);
                       });
}

// Processes the whole buffer in place in host blocks of blockSize.
inline void render (KestruneProcessor& proc, juce::AudioBuffer<float>& buffer, int blockSize)
{
    juce::MidiBuffer midi;
    for (int offset = 0; offset < buffer.getNumSamples(); offset += blockSize)
    {
        // The last block may be shorter: 44100 samples in blocks of 512 make 86 full blocks and
        // one of 68.
        const int len = std::min (blockSize, buffer.getNumSamples() - offset);
        // The view refers to the buffer's own memory, so the processor's output replaces the input
        // without a copy.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset, len);
        proc.processBlock (view, midi);
    }
}

// Amplitude of the component at freq in samples [start, start + length) of one channel.
inline double amplitudeAt (const juce::AudioBuffer<float>& buffer, int channel, int start, int length, double freq,
                           double rate)
{
    // Correlates the samples with a cosine and a sine, so the signal's phase does not matter. The
    // result is exact for a sine when the window holds whole cycles, such as 20 cycles of 40 Hz in
    // 22050 samples at 44100 Hz.
    double re = 0.0, im = 0.0;
    const float* data = buffer.getReadPointer (channel);
    for (int i = 0; i < length; ++i)
    {
        const double phase = 2.0 * juce::MathConstants<double>::pi * freq * (start + i) / rate;
        re += data[start + i] * std::cos (phase);
        im += data[start + i] * std::sin (phase);
    }
    return 2.0 * std::sqrt (re * re + im * im) / length;
}

inline double rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    // A full-cycle sine of peak 0.1 gives about 0.0707. The length must be above zero, as it is
    // the divisor.
    double sum = 0.0;
    const float* data = buffer.getReadPointer (channel);
    for (int i = start; i < start + length; ++i)
        sum += (double)data[i] * data[i];
    return std::sqrt (sum / length);
}

inline double toDb (double gain)
{
    return 20.0 * std::log10 (gain);
}

// Magnitude in dB at f of the cookbook low shelf (corner fc, gain dB, slope S) at rate.
inline double lowShelfDb (double f, double fc, double dB, double S, double rate)
{
    const double pi = juce::MathConstants<double>::pi;
    // A is the square root of the linear gain, hence the 40: the response is A squared at 0 Hz,
    // which is the full dB gain, and 1 at half the sample rate.
    const double A = std::pow (10.0, dB / 40.0), w0 = 2.0 * pi * fc / rate, cw = std::cos (w0);
    const double k = std::sqrt (A) * std::sin (w0) * std::sqrt ((A + 1.0 / A) * (1.0 / S - 1.0) + 2.0);
    // One sample of delay at frequency f, so z * z is two. The rate must be the one the filter
    // runs at, not the host's when the two differ.
    const auto z = std::polar (1.0, -2.0 * pi * f / rate);
    const auto num = A * ((A + 1) - (A - 1) * cw + k) + 2 * A * ((A - 1) - (A + 1) * cw) * z +
                     A * ((A + 1) - (A - 1) * cw - k) * z * z;
    const auto den =
        ((A + 1) + (A - 1) * cw + k) - 2 * ((A - 1) + (A + 1) * cw) * z + ((A + 1) + (A - 1) * cw - k) * z * z;
    return toDb (std::abs (num / den));
}

} // namespace kestrune
