// The audio path of KestruneProcessor: block processing, the slot mixer with
// its level match, and the tone filters with the low-end stage.

#include "core/KestruneProcessor.h"
#include "models/BiquadPair.h"
#include "models/FilterDesign.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrune
{

namespace
{
float parameterGain (float dB) noexcept
{
    return juce::Decibels::decibelsToGain (dB);
}

// Replaces the coefficients of a running section and keeps its signal memory.
void setCoefficients (Biquad& section, const Biquad& design) noexcept
{
    section.b0 = design.b0;
    section.b1 = design.b1;
    section.b2 = design.b2;
    section.a1 = design.a1;
    section.a2 = design.a2;
}

float smoothstep (float t) noexcept
{
    return t * t * (3.0f - 2.0f * t);
}

bool isNonFinite (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u;
}

// Swaps numSamples of data with the ring from pos on: the ring's sample goes
// out, the new sample takes its place. The caller advances the position.
void runDelayRing (float* ring, int ringLength, int pos, const float* in, float* out, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float delayed = ring[pos];
        ring[pos] = in[i];
        out[i] = delayed;
        if (++pos == ringLength)
            pos = 0;
    }
}

constexpr int kLevelMatchCadence = 16;
constexpr int kControlCadence = 32;

using Vec = juce::dsp::SIMDRegister<float>;
static_assert (Vec::SIMDNumElements >= 2);

// The left and right channel of a stereo chain in the first two lanes.
using Frame = std::array<float, Vec::SIMDNumElements>;

Frame spread (Vec v) noexcept
{
    alignas (16) Frame values;
    v.copyToRawArray (values.data());
    return values;
}

// A left/right pair of sections stepped together (see models/BiquadPair.h).
using StereoSection = BiquadPair;

// A left/right pair of cut filters, as KestruneProcessor::CutFilter::process.
// A filter whose wet blend is 0 (a cutoff at the end of its range) gives
// x + 0·(m − x) = x: it is skipped, and its sections start from silence
// when it is switched on again.
struct StereoCut
{
    StereoSection first, second;
    Vec stageBlend, wetBlend;
    bool on = true;

    void load (const std::array<KestruneProcessor::CutFilter, 2>& filters) noexcept
    {
        on = filters[0].wetBlend != 0.0f;
        first.load (filters[0].first, filters[1].first);
        second.load (filters[0].second, filters[1].second);
        stageBlend = stereoFrame (filters[0].stageBlend, filters[1].stageBlend);
        wetBlend = stereoFrame (filters[0].wetBlend, filters[1].wetBlend);
    }

    void store (std::array<KestruneProcessor::CutFilter, 2>& filters, bool stereo) const noexcept
    {
        if (!on)
        {
            for (auto& filter : filters)
            {
                filter.first.clear();
                filter.second.clear();
            }
            return;
        }
        first.store (filters[0].first, filters[1].first, stereo);
        second.store (filters[0].second, filters[1].second, stereo);
    }

    Vec process (Vec x) noexcept
    {
        if (!on)
            return x;
        const Vec a = first.process (x);
        const Vec b = second.process (a);
        const Vec m = a + stageBlend * (b - a);
        return x + wetBlend * (m - x);
    }
};

// Gathers the left and right samples of a chunk into frames, in sample
// order: loading a frame right after its scalar stores would stall on the
// store buffer.
constexpr int kFrameChunk = 32;
using FrameChunk = std::array<Frame, kFrameChunk>;

void gatherFrames (FrameChunk& chunk, const float* const* in, bool stereo, int start, int len) noexcept
{
    for (int t = 0; t < len; ++t)
    {
        chunk[(size_t)t][0] = in[0][start + t];
        chunk[(size_t)t][1] = stereo ? in[1][start + t] : 0.0f;
    }
}

// The K-weighting and loudness trackers of all slots side by side, one lane
// per slot: each step of the per-sample recursions runs across the slots at
// once, in the same order of operations as one slot on its own.
class SlotLanes
{
public:
    // What one pass reads and writes.
    struct Block
    {
        float* const* pre;    // model outputs, left and right of each slot
        float* const* weight; // blend ramps in, level-matched weights out
        float* const* kOut;   // K-weighted model outputs, left and right of each slot
        float* const* out;    // the weighted sum
        const float* refLevel;
        const float* refCoeff;
        float gainStep;
        int controlCounter;
        int numSamples;
    };

    template <bool stereo>
    static void process (std::array<KestruneProcessor::SlotMatch, KestruneProcessor::kNumSlots>& match,
                         const Block& b) noexcept
    {
        SlotLanes lanes;
        lanes.load (match);
        lanes.run<stereo> (b);
        lanes.store (match);
    }

private:
    static constexpr int kSlots = KestruneProcessor::kNumSlots;
    static constexpr int kLanes = 8; // the slots and one idle lane: whole vectors
    static constexpr int kVecs = kLanes / (int)Vec::SIMDNumElements;
    static_assert (kVecs * (int)Vec::SIMDNumElements == kLanes);
    using Lanes = std::array<Vec, (size_t)kVecs>;

    // Coefficients and memory of the four sections (shelf left, high-pass
    // left, shelf right, high-pass right), then the trackers.
    std::array<Lanes, 4> b0, b1, b2, a1, a2, x1, x2, y1, y2;
    Lanes energy, gainTarget, gain;

    static Lanes gather (const std::array<float, kLanes>& values) noexcept
    {
        Lanes v;
        for (size_t n = 0; n < (size_t)kVecs; ++n)
            v[n] = Vec::fromRawArray (values.data() + n * Vec::SIMDNumElements);
        return v;
    }

    static std::array<float, kLanes> spread (const Lanes& v) noexcept
    {
        alignas (16) std::array<float, kLanes> values;
        for (size_t n = 0; n < (size_t)kVecs; ++n)
            v[n].copyToRawArray (values.data() + n * Vec::SIMDNumElements);
        return values;
    }

    template <typename Field>
    static Lanes collect (Field field) noexcept
    {
        alignas (16) std::array<float, kLanes> values;
        for (int j = 0; j < kLanes; ++j)
            values[(size_t)j] = field (j);
        return gather (values);
    }

    void load (const std::array<KestruneProcessor::SlotMatch, kSlots>& match) noexcept
    {
        // The idle lane is an identity section on silence.
        const auto section = [&] (int j, size_t s) { return j < kSlots ? match[(size_t)j].filters[s] : Biquad{}; };
        for (size_t s = 0; s < 4; ++s)
        {
            b0[s] = collect ([&] (int j) { return section (j, s).b0; });
            b1[s] = collect ([&] (int j) { return section (j, s).b1; });
            b2[s] = collect ([&] (int j) { return section (j, s).b2; });
            a1[s] = collect ([&] (int j) { return section (j, s).a1; });
            a2[s] = collect ([&] (int j) { return section (j, s).a2; });
            x1[s] = collect ([&] (int j) { return section (j, s).x1; });
            x2[s] = collect ([&] (int j) { return section (j, s).x2; });
            y1[s] = collect ([&] (int j) { return section (j, s).y1; });
            y2[s] = collect ([&] (int j) { return section (j, s).y2; });
        }
        energy = collect ([&] (int j) { return j < kSlots ? match[(size_t)j].energy : 0.0f; });
        gainTarget = collect ([&] (int j) { return j < kSlots ? match[(size_t)j].gainTarget : 1.0f; });
        gain = collect ([&] (int j) { return j < kSlots ? match[(size_t)j].gain : 1.0f; });
    }

    void store (std::array<KestruneProcessor::SlotMatch, kSlots>& match) const noexcept
    {
        for (size_t s = 0; s < 4; ++s)
        {
            const auto sx1 = spread (x1[s]), sx2 = spread (x2[s]), sy1 = spread (y1[s]), sy2 = spread (y2[s]);
            for (size_t j = 0; j < (size_t)kSlots; ++j)
            {
                auto& f = match[j].filters[s];
                f.x1 = sx1[j];
                f.x2 = sx2[j];
                f.y1 = sy1[j];
                f.y2 = sy2[j];
            }
        }
        const auto e = spread (energy), t = spread (gainTarget), g = spread (gain);
        for (size_t j = 0; j < (size_t)kSlots; ++j)
        {
            match[j].energy = e[j];
            match[j].gainTarget = t[j];
            match[j].gain = g[j];
        }
    }

    Lanes section (size_t s, const Lanes& in) noexcept
    {
        Lanes result;
        for (size_t n = 0; n < (size_t)kVecs; ++n)
        {
            const Vec y = b0[s][n] * in[n] + b1[s][n] * x1[s][n] + b2[s][n] * x2[s][n] - a2[s][n] * y2[s][n] -
                          a1[s][n] * y1[s][n];
            x2[s][n] = x1[s][n];
            x1[s][n] = in[n];
            y2[s][n] = y1[s][n];
            y1[s][n] = y;
            result[n] = y;
        }
        return result;
    }

    // The slot step of the level match: each K-weighted slot output is
    // tracked at the reference's speed and its gain pulls it to the reference.
    template <bool stereo>
    void run (const Block& b) noexcept
    {
        // The slots' samples are gathered a chunk at a time into lanes, in
        // sample order: loading a lane vector right after its scalar stores
        // would stall on the store buffer.
        constexpr int kChunk = 32;
        alignas (16) std::array<std::array<float, kLanes>, kChunk> chunkL{}, chunkR{};
        Lanes kR{};

        // Local copies of the channel pointers, which the sample stores cannot alias.
        std::array<const float*, 2 * kSlots> pre;
        std::array<float*, 2 * kSlots> kOut;
        std::array<float*, kSlots> weight;
        std::copy (b.pre, b.pre + 2 * kSlots, pre.begin());
        std::copy (b.kOut, b.kOut + 2 * kSlots, kOut.begin());
        std::copy (b.weight, b.weight + kSlots, weight.begin());
        float* const outL = b.out[0];
        float* const outR = b.out[1];

        for (int start = 0; start < b.numSamples; start += kChunk)
        {
            const int len = std::min (kChunk, b.numSamples - start);
            for (int t = 0; t < len; ++t)
                for (size_t j = 0; j < (size_t)kSlots; ++j)
                {
                    chunkL[(size_t)t][j] = pre[2 * j][start + t];
                    if (stereo)
                        chunkR[(size_t)t][j] = pre[2 * j + 1][start + t];
                }

            for (int t = 0; t < len; ++t)
            {
                const int i = start + t;
                const auto& inL = chunkL[(size_t)t];
                const auto& inR = chunkR[(size_t)t];

                const Lanes kL = section (1, section (0, gather (inL)));
                if (stereo)
                    kR = section (3, section (2, gather (inR)));

                const float z = b.refCoeff[i];
                for (size_t n = 0; n < (size_t)kVecs; ++n)
                {
                    const Vec es = kL[n] * kL[n] + kR[n] * kR[n];
                    energy[n] = energy[n] + (es - energy[n]) * z;
                }

                const float ref = b.refLevel[i];
                if (((b.controlCounter + i) & (kLevelMatchCadence - 1)) == 0 && ref > 1e-7f)
                {
                    const auto e = spread (energy);
                    gainTarget = collect (
                        [&] (int j)
                        { return juce::jlimit (0.25f, 15.85f, std::sqrt (ref / std::max (1e-20f, e[(size_t)j]))); });
                }

                for (size_t n = 0; n < (size_t)kVecs; ++n)
                    gain[n] = gain[n] + (gainTarget[n] - gain[n]) * b.gainStep;

                const auto g = spread (gain), sL = spread (kL), sR = spread (kR);
                float sumL = 0.0f, sumR = 0.0f;
                for (size_t j = 0; j < (size_t)kSlots; ++j)
                {
                    kOut[2 * j][i] = sL[j];
                    kOut[2 * j + 1][i] = sR[j];
                    const float w = g[j] * weight[j][i];
                    weight[j][i] = w;
                    sumL += w * inL[j];
                    if (stereo)
                        sumR += w * inR[j];
                }
                outL[i] = sumL;
                if (stereo)
                    outR[i] = sumR;
            }
        }
    }
};

} // namespace

//==============================================================================
// Block processing

void KestruneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int c = std::min (buffer.getNumChannels(), 2);

    if (c == 0 || n == 0 || maxBlock == 0)
        return;

    float* const* hostChannels = buffer.getArrayOfWritePointers();

    for (int offset = 0; offset < n; offset += maxBlock)
    {
        const int len = std::min (n - offset, maxBlock);
        float* p[2] = {hostChannels[0] + offset, c > 1 ? hostChannels[1] + offset : nullptr};

        // Dry copy, delayed by the latency so that it lines up with the wet path.
        for (int ch = 0; ch < c; ++ch)
        {
            if (latency > 0)
                runDelayRing (dryDelayBuffer.getWritePointer (ch), latency, dryDelayPos, p[ch],
                              dryBuffer.getWritePointer (ch), len);
            else
                std::copy (p[ch], p[ch] + len, dryBuffer.getWritePointer (ch));
        }
        if (latency > 0)
            dryDelayPos = (dryDelayPos + len) % latency;

        const float attackMult = attackMultParam->load();
        const float releaseMult = releaseMultParam->load();
        for (auto& compressor : compressors)
            compressor->setTimeMultipliers (attackMult, releaseMult);

        if (useOversampling)
        {
            float* const* up = oversampler.processUp (p, c, len);
            float* upChannels[2] = {up[0], c > 1 ? up[1] : nullptr};
            processInner (upChannels, c, 2 * len, osRate);
            oversampler.processDown (p, c, len);
        }
        else
        {
            processInner (p, c, len, osRate);
        }

        mixSmoother.setTargetValue (mixParam->load());
        if (mixSmoother.isSmoothing() || mixSmoother.getCurrentValue() < 0.999999f)
        {
            const float* dry[2] = {dryBuffer.getReadPointer (0), dryBuffer.getReadPointer (1)};
            for (int i = 0; i < len; ++i)
            {
                const float m = mixSmoother.getNextValue();
                for (int ch = 0; ch < c; ++ch)
                    p[ch][i] = m * p[ch][i] + (1.0f - m) * dry[ch][i];
            }
        }

        deharsh.process (p[0], p[1], len, juce::jlimit (0.0f, 1.0f, deharshParam->load()));

        for (size_t b = 0; b < deharshMeter.size(); ++b)
            if (deharsh.blockPeak[b] > deharshMeter[b].load (std::memory_order_relaxed))
                deharshMeter[b].store (deharsh.blockPeak[b], std::memory_order_relaxed);

        bool nonFinite = false;
        for (int ch = 0; ch < c && !nonFinite; ++ch)
            nonFinite = std::any_of (p[ch], p[ch] + len, isNonFinite);

        if (nonFinite)
        {
            for (int ch = 0; ch < c; ++ch)
                std::fill (p[ch], p[ch] + len, 0.0f);
            resetState();
            resetLevelMatch();
        }
    }
}

void KestruneProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();
    const int c = std::min (buffer.getNumChannels(), 2);

    if (c == 0 || n == 0 || latency <= 0)
        return;

    // The same ring and position as the dry copy, so that switching between
    // bypass and processing keeps the signal continuous.
    for (int ch = 0; ch < c; ++ch)
    {
        float* data = buffer.getWritePointer (ch);
        runDelayRing (dryDelayBuffer.getWritePointer (ch), latency, dryDelayPos, data, data, n);
    }
    dryDelayPos = (dryDelayPos + n) % latency;
}

//==============================================================================
// Slot mixer

// The per-sample loops below work on local copies of the filter and tracker
// state: the output pointers could alias the members, and the copies let the
// compiler keep the state in registers.
void KestruneProcessor::processInner (float* const* channels, int numChannels, int numSamples, double rate)
{
    const bool stereo = numChannels > 1;
    float* out[2] = {channels[0], stereo ? channels[1] : nullptr};
    float* filtered[2] = {filteredBuffer.getWritePointer (0), filteredBuffer.getWritePointer (1)};
    float* refLevel = scratchA.data();
    float* refCoeff = scratchB.data();
    const auto coeffs = matchCoeffs;

    refreshCutFilters (rate);

    // Conditioning: pre gain and input filters, then the reference loudness.
    {
        preGainSmoother.setTargetValue (parameterGain (preGainParam->load()));
        auto gain = preGainSmoother;
        StereoCut lpf, hpf;
        lpf.load (preLpf);
        hpf.load (preHpf);
        StereoSection kwShelf, kwHighPass;
        kwShelf.load (inputKWeight[0], inputKWeight[2]);
        kwHighPass.load (inputKWeight[1], inputKWeight[3]);
        float loudness = refLoudness, envFast = refEnvFast, envSlow = refEnvSlow, speed = refSpeed;
        alignas (16) FrameChunk chunk{};

        for (int start = 0; start < numSamples; start += kFrameChunk)
        {
            const int len = std::min (kFrameChunk, numSamples - start);
            gatherFrames (chunk, out, stereo, start, len);

            for (int t = 0; t < len; ++t)
            {
                const int i = start + t;
                const float g = gain.getNextValue();
                const Vec c = hpf.process (lpf.process (Vec::fromRawArray (chunk[(size_t)t].data()) * g));
                const Vec k = kwHighPass.process (kwShelf.process (c));
                const auto sc = spread (c), sk = spread (k * k);
                filtered[0][i] = sc[0];
                float e = sk[0];
                if (stereo)
                {
                    filtered[1][i] = sc[1];
                    e += sk[1];
                }

                // The reference follows the input energy with 3 s; when the 0.7 s
                // envelope runs more than 1.5 times above the 3 s one, it speeds up
                // by up to 40 times and decays back with 0.3 s. Silence freezes it.
                float z = 0.0f;
                if (e > 1e-9f)
                {
                    envFast += (e - envFast) * coeffs[1];
                    envSlow += (e - envSlow) * coeffs[0];
                    const float q = envFast / std::max (1e-20f, envSlow) - 1.5f;
                    const float burst = q > 0.0f ? std::min (20.0f * q + 1.0f, 40.0f) : 1.0f;
                    speed = std::max (speed + (1.0f - speed) * coeffs[2], burst);
                    z = std::min (coeffs[0] * speed, 0.01f);
                    loudness += (e - loudness) * z;
                }
                refLevel[i] = loudness;
                refCoeff[i] = z;
            }
        }

        preGainSmoother = gain;
        lpf.store (preLpf, stereo);
        hpf.store (preHpf, stereo);
        kwShelf.store (inputKWeight[0], inputKWeight[2], stereo);
        kwHighPass.store (inputKWeight[1], inputKWeight[3], stereo);
        refLoudness = loudness;
        refEnvFast = envFast;
        refEnvSlow = envSlow;
        refSpeed = speed;
    }

    std::array<float, kNumSlots> targets{};
    std::array<bool, kNumSlots> active{};
    passThroughSmoother.setTargetValue (slotTargets (targets, active));

    // Each slot runs its model on its own trimmed copy, and its blend ramp is
    // laid down as its weight, which the level match below scales by its gain.
    float* pre[2 * kNumSlots];
    float* weight[kNumSlots];
    for (int k = 0; k < kNumSlots; ++k)
    {
        pre[2 * k] = preBuffer.getWritePointer (2 * k);
        pre[2 * k + 1] = stereo ? preBuffer.getWritePointer (2 * k + 1) : nullptr;
        weight[k] = slotAuxBuffer.getWritePointer (k);
    }

    for (size_t k = 0; k < (size_t)kNumSlots; ++k)
    {
        float* slotPre[2] = {pre[2 * k], pre[2 * k + 1]};
        auto& trim = trimSmoothers[k];
        trim.setTargetValue (parameterGain (slotParams[k].trim->load()));

        if (trim.isSmoothing())
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const float t = trim.getNextValue();
                slotPre[0][i] = filtered[0][i] * t;
                if (stereo)
                    slotPre[1][i] = filtered[1][i] * t;
            }
        }
        else
        {
            for (int ch = 0; ch < numChannels; ++ch)
                juce::FloatVectorOperations::multiply (slotPre[ch], filtered[ch], trim.getCurrentValue(), numSamples);
        }

        juce::AudioBuffer<float> slotView (slotPre, numChannels, numSamples);
        compressors[k]->process (slotView);

        if (!active[k])
            compressors[k]->meterGrDb.store (0.0f, std::memory_order_relaxed);

        auto& blend = blendSmoothers[k];
        blend.setTargetValue (targets[k]);
        if (blend.isSmoothing())
            for (int i = 0; i < numSamples; ++i)
                weight[k][i] = blend.getNextValue();
        else
            std::fill (weight[k], weight[k] + numSamples, blend.getCurrentValue());
    }

    const SlotLanes::Block block{pre,       weight,         slotBuffer.getArrayOfWritePointers(),
                                 out,       refLevel,       refCoeff,
                                 coeffs[3], controlCounter, numSamples};
    if (stereo)
        SlotLanes::process<true> (slotMatch, block);
    else
        SlotLanes::process<false> (slotMatch, block);

    compensateDecorrelation (out, numChannels, numSamples);

    if (passThroughSmoother.isSmoothing() || passThroughSmoother.getCurrentValue() > 0.0f)
        for (int i = 0; i < numSamples; ++i)
        {
            const float p = passThroughSmoother.getNextValue();
            for (int ch = 0; ch < numChannels; ++ch)
                out[ch][i] += p * filtered[ch][i];
        }

    // Output chain: output filters, output gain, the fixed low shelf, then a
    // low shelf whose boost follows the level of the lowest octave.
    outputGainSmoother.setTargetValue (parameterGain (outputGainParam->load()));
    auto gain = outputGainSmoother;
    StereoCut lpf, hpf;
    lpf.load (postLpf);
    hpf.load (postHpf);
    StereoSection fixedShelf, bandLpf, dynamicShelf;
    fixedShelf.load (lowShelfFixed[0], lowShelfFixed[1]);
    bandLpf.load (lowBandLpf[0], lowBandLpf[1]);
    dynamicShelf.load (lowShelfDynamic[0], lowShelfDynamic[1]);
    float env = lowEnv, shelfDb = lowShelfGainDb;
    const float envRise = lowEnvCoeff[0], envFall = lowEnvCoeff[1], gainCoeff = lowGainCoeff;
    alignas (16) FrameChunk chunk{};

    for (int start = 0; start < numSamples; start += kFrameChunk)
    {
        const int len = std::min (kFrameChunk, numSamples - start);
        gatherFrames (chunk, out, stereo, start, len);

        for (int t = 0; t < len; ++t)
        {
            const int i = start + t;
            const float og = gain.getNextValue();
            const Vec v =
                fixedShelf.process (hpf.process (lpf.process (Vec::fromRawArray (chunk[(size_t)t].data()))) * og);

            const auto d = spread (bandLpf.process (v));
            const float dL = d[0];
            const float dR = stereo ? d[1] : dL;
            const float det = std::max (std::abs (dL), std::abs (dR));
            env += (det - env) * (det > env ? envRise : envFall);

            // +2.5 dB at most, starting at a low-band amplitude of 0.04 and full at 0.08.
            const float target = env <= 0.04f ? 0.0f : 2.5f * std::min (1.0f, (env - 0.04f) / 0.04f);
            shelfDb += (target - shelfDb) * gainCoeff;

            if (((controlCounter + i) & (kControlCadence - 1)) == 0 && std::abs (shelfDb - lowShelfAppliedDb) > 0.01f)
            {
                lowShelfAppliedDb = shelfDb;
                const auto design = designLowShelf (rate, 80.0, lowShelfAppliedDb, 0.7);
                dynamicShelf.setCoefficients (design, design);
                setCoefficients (lowShelfDynamic[0], design);
                setCoefficients (lowShelfDynamic[1], design);
            }

            const auto o = spread (dynamicShelf.process (v));
            out[0][i] = o[0];
            if (stereo)
                out[1][i] = o[1];
        }
    }

    outputGainSmoother = gain;
    lpf.store (postLpf, stereo);
    hpf.store (postHpf, stereo);
    fixedShelf.store (lowShelfFixed[0], lowShelfFixed[1], stereo);
    bandLpf.store (lowBandLpf[0], lowBandLpf[1], stereo);
    dynamicShelf.store (lowShelfDynamic[0], lowShelfDynamic[1], stereo);
    lowEnv = env;
    lowShelfGainDb = shelfDb;

    controlCounter = (controlCounter + numSamples) % kControlCadence;
}

//==============================================================================
// Level match: decorrelation compensation

void KestruneProcessor::compensateDecorrelation (float* const* channels, int numChannels, int numSamples)
{
    constexpr int kWidth = (int)Vec::SIMDNumElements;
    constexpr int kLanes = 8; // the slots and one idle column: whole vectors
    constexpr int kVecs = kLanes / kWidth;
    static_assert (kVecs * kWidth == kLanes && kNumSlots < kLanes);

    const float* kOut[2 * kNumSlots];
    const float* weight[kNumSlots];
    for (int k = 0; k < kNumSlots; ++k)
    {
        kOut[2 * k] = slotBuffer.getReadPointer (2 * k);
        kOut[2 * k + 1] = slotBuffer.getReadPointer (2 * k + 1);
        weight[k] = slotAuxBuffer.getReadPointer (k);
    }
    const float* refCoeff = scratchB.data();
    float current = outputMatchGain[0], target = outputMatchGain[1];
    const float step = matchCoeffs[3];

    // The smoothed cross-energies as a full matrix, one vector per row and
    // column group, so that a row updates at once; only the upper triangle
    // (k >= j) is read back, row by row as it is stored.
    const auto unpack = [&]
    {
        alignas (16) float full[kNumSlots][kLanes] = {};
        int index = 0;
        for (int j = 0; j < kNumSlots; ++j)
            for (int k = j; k < kNumSlots; ++k, ++index)
                full[j][k] = full[k][j] = slotCovariance[(size_t)index];
        std::array<std::array<Vec, kVecs>, kNumSlots> rows;
        for (int j = 0; j < kNumSlots; ++j)
            for (int n = 0; n < kVecs; ++n)
                rows[(size_t)j][(size_t)n] = Vec::fromRawArray (full[j] + n * kWidth);
        return rows;
    };
    auto rows = unpack();
    alignas (16) float full[kNumSlots][kLanes];
    const auto spreadRows = [&]
    {
        for (int j = 0; j < kNumSlots; ++j)
            for (int n = 0; n < kVecs; ++n)
                rows[(size_t)j][(size_t)n].copyToRawArray (full[j] + n * kWidth);
    };

    // The slots' samples are gathered a chunk at a time, in sample order, so
    // that the lane vectors do not load from stores still in flight.
    constexpr int kChunk = 32;
    alignas (16) float chunkX[kChunk][kLanes] = {}, chunkY[kChunk][kLanes] = {};

    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int len = std::min (kChunk, numSamples - start);
        for (int t = 0; t < len; ++t)
            for (int k = 0; k < kNumSlots; ++k)
            {
                chunkX[t][k] = kOut[2 * k][start + t];
                chunkY[t][k] = kOut[2 * k + 1][start + t];
            }

        for (int t = 0; t < len; ++t)
        {
            const int i = start + t;
            const float z = refCoeff[i];
            if (z > 0.0f)
            {
                Vec x[kVecs], y[kVecs];
                for (int n = 0; n < kVecs; ++n)
                {
                    x[n] = Vec::fromRawArray (chunkX[t] + n * kWidth);
                    y[n] = Vec::fromRawArray (chunkY[t] + n * kWidth);
                }
                for (int j = 0; j < kNumSlots; ++j)
                {
                    const Vec xj = Vec::expand (chunkX[t][j]), yj = Vec::expand (chunkY[t][j]);
                    for (int n = j / kWidth; n < kVecs; ++n)
                    {
                        auto& c = rows[(size_t)j][(size_t)n];
                        c = c + (xj * x[n] + yj * y[n] - c) * z;
                    }
                }
            }

            // A is the loudness the weighted slots would have if fully coherent,
            // sqrt(S) the loudness they have together; their ratio is the boost.
            if (((controlCounter + i) & (kLevelMatchCadence - 1)) == 0)
            {
                spreadRows();
                float S = 0.0f, A = 0.0f;
                for (int j = 0; j < kNumSlots; ++j)
                {
                    const float wj = weight[j][i];
                    A += wj * std::sqrt (std::max (0.0f, full[j][j]));
                    S += wj * wj * full[j][j];
                    for (int k = j + 1; k < kNumSlots; ++k)
                        S += 2.0f * wj * weight[k][i] * full[j][k];
                }

                if (S > 1e-12f)
                {
                    const float r = A / std::sqrt (S);
                    target = r < 1.0f ? 1.0f : std::min (r, 1.6f);
                }
            }

            current += (target - current) * step;
            for (int ch = 0; ch < numChannels; ++ch)
                channels[ch][i] *= current;
        }
    }

    spreadRows();
    int index = 0;
    for (int j = 0; j < kNumSlots; ++j)
        for (int k = j; k < kNumSlots; ++k, ++index)
            slotCovariance[(size_t)index] = full[j][k];
    outputMatchGain = {current, target};
}

//==============================================================================
// Tone filters

void KestruneProcessor::refreshCutFilters (double rate)
{
    const auto setPair = [] (std::array<CutFilter, 2>& pair, const Biquad& design, float stageBlend, float wetBlend)
    {
        for (auto& filter : pair)
        {
            setCoefficients (filter.first, design);
            setCoefficients (filter.second, design);
            filter.stageBlend = stageBlend;
            filter.wetBlend = wetBlend;
        }
    };

    // High-passes: two stages at 20 Hz fading to one at 500 Hz, switched off
    // below 30 Hz with a smoothstep down to 20 Hz.
    const auto refreshHighPass = [&] (std::array<CutFilter, 2>& pair, float f, float& last)
    {
        if (std::abs (f - last) <= 0.5f)
            return;
        last = f;
        const float u = std::log (std::max (20.0f, f) / 20.0f) / std::log (25.0f);
        const float stageBlend = u < 0.0f ? 1.0f : (u > 1.0f ? 0.0f : 1.0f - u);
        const float wetBlend = smoothstep (juce::jlimit (0.0f, 1.0f, (f - 20.0f) / 10.0f));
        setPair (pair, designOnePoleHighPass (rate, f), stageBlend, wetBlend);
    };

    // Low-passes: one stage at 2 kHz rising to two at 20 kHz, switched off
    // above 17 kHz with a smoothstep up to 20 kHz.
    const auto refreshLowPass = [&] (std::array<CutFilter, 2>& pair, float f, float& last)
    {
        if (std::abs (f - last) <= 10.0f)
            return;
        last = f;
        const float stageBlend =
            f < 2000.0f ? 0.0f : juce::jlimit (0.0f, 1.0f, std::log10 (std::min (f, 20000.0f) / 2000.0f));
        const float wetBlend = smoothstep (juce::jlimit (0.0f, 1.0f, (20000.0f - f) / 3000.0f));
        setPair (pair, designOnePoleLowPass (rate, f), stageBlend, wetBlend);
    };

    refreshHighPass (preHpf, preHpfParam->load(), lastFilterHz[0]);
    refreshLowPass (preLpf, preLpfParam->load(), lastFilterHz[1]);
    refreshHighPass (postHpf, postHpfParam->load(), lastFilterHz[2]);
    refreshLowPass (postLpf, postLpfParam->load(), lastFilterHz[3]);
}

} // namespace kestrune
