#pragma once

#include <array>
#include <vector>

namespace kestrune
{

// Two-times oversampling with JUCE's half-band equiripple FIR designs at
// maximum quality (up: transition width 0.05, -90 dB, 119 taps; down: 0.06,
// -75 dB, 79 taps), in polyphase form. Every second tap of a half-band
// filter is zero except the centre one, so each output phase is a short
// symmetric filter over the host-rate samples: the up-sampler's even phase
// sums 30 pairs of inputs and its odd phase is one delayed input times the
// centre tap; the down-sampler sums 20 pairs of the even samples plus one
// delayed odd sample. The products are summed in the order of
// juce::dsp::Oversampling's own loops, one output per SIMD lane, so the
// samples are those of juce::dsp::Oversampling<float> (2 channels, factor 2,
// filterHalfBandFIREquiripple, maximum quality, no integer latency), in the
// baseline, AVX2 and AVX-512 builds alike.
class HalfBandOversampler
{
public:
    static constexpr int kMaxChannels = 2;

    HalfBandOversampler();

    // Sizes the buffers for blocks of up to maxBlock host samples and clears the state.
    void prepare (int maxBlock);

    // Up-samples numSamples host samples of each channel; returns the
    // 2·numSamples samples per channel, to be processed in place before
    // processDown.
    float* const* processUp (const float* const* input, int numChannels, int numSamples) noexcept;

    // Down-samples the block processUp returned into numSamples host samples per channel.
    void processDown (float* const* output, int numChannels, int numSamples) noexcept;

    void reset() noexcept;

    // Host samples from input to output: half of both filters' orders, at the doubled rate.
    float getLatencyInSamples() const noexcept;

    int upTaps() const noexcept { return (int)upFir.size(); }
    int downTaps() const noexcept { return (int)downFir.size(); }

private:
    // The full impulse responses, as JUCE's design gives them.
    std::vector<float> upFir, downFir;
    // The taps of the pairs (every second tap from the start up to the centre) and the centre tap.
    std::vector<float> upPairs, downPairs;
    float upCentre = 0.0f, downCentre = 0.0f;
    // Depths of the histories: the up-sampler's and down-sampler's half
    // length in host samples, and the down-sampler's odd-phase delay.
    int upDepth = 0, downDepth = 0, oddDelay = 0;
    int maxBlock = 0;

    struct Channel
    {
        std::vector<float> upHistory;   // 2·input; the last upDepth samples, then the block
        std::vector<float> evenHistory; // even samples at the doubled rate; downDepth, then the block
        std::vector<float> oddHistory;  // odd samples at the doubled rate; oddDelay, then the block
        std::vector<float> block;       // the up-sampled block, processed in place by the caller
    };
    std::array<Channel, kMaxChannels> channels;
    std::array<float*, kMaxChannels> blockPointers{};
    std::vector<float> phase; // the up-sampler's even phase before interleaving
};

} // namespace kestrune
