// The audio path of KestruneProcessor: block processing, the slot mixer with
// its level match, and the tone filters with the low-end stage.

#include "core/KestruneProcessor.h"
#include "models/BiquadPair.h"
#include "models/FilterDesign.h"
#include "models/ModelTable.h"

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

        const float attackMult = params.attackMult->load();
        const float releaseMult = params.releaseMult->load();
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

        mixSmoother.setTargetValue (params.mix->load());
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

        deharsh.process (p[0], p[1], len, juce::jlimit (0.0f, 1.0f, params.deharsh->load()));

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
        preGainSmoother.setTargetValue (parameterGain (params.preGain->load()));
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

    // Each slot runs its model on its own trimmed copy; a blend that is
    // ramping is laid down per sample, for the level match to scale by the
    // slot's gain.
    float* pre[2 * kNumSlots];
    float* weight[kNumSlots];
    for (int k = 0; k < kNumSlots; ++k)
    {
        pre[2 * k] = preBuffer.getWritePointer (2 * k);
        pre[2 * k + 1] = stereo ? preBuffer.getWritePointer (2 * k + 1) : nullptr;
        weight[k] = slotAuxBuffer.getWritePointer (k);
    }
    std::array<float, kNumSlots> steadyBlends{};
    bool blendsSteady = true;
    std::array<juce::AudioBuffer<float>, kNumSlots> slotViews;

    for (size_t k = 0; k < (size_t)kNumSlots; ++k)
    {
        float* slotPre[2] = {pre[2 * k], pre[2 * k + 1]};
        auto& trim = trimSmoothers[k];
        trim.setTargetValue (parameterGain (params.slots[k].trim->load()));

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

        slotViews[k].setDataToReferTo (slotPre, numChannels, numSamples);
    }

    // The models run together, some inside another's loop (ModelTable::processAll).
    std::array<CompressorBase*, kNumSlots> models;
    std::array<juce::AudioBuffer<float>*, kNumSlots> views;
    for (size_t k = 0; k < (size_t)kNumSlots; ++k)
    {
        models[k] = compressors[k].get();
        views[k] = &slotViews[k];
    }
    ModelTable::processAll (models.data(), views.data());

    for (size_t k = 0; k < (size_t)kNumSlots; ++k)
    {
        if (!active[k])
            compressors[k]->meterGrDb.store (0.0f, std::memory_order_relaxed);

        auto& blend = blendSmoothers[k];
        blend.setTargetValue (targets[k]);
        steadyBlends[k] = blend.getCurrentValue();
        if (blend.isSmoothing())
        {
            blendsSteady = false;
            for (int i = 0; i < numSamples; ++i)
                weight[k][i] = blend.getNextValue();
        }
    }
    if (!blendsSteady)
        for (size_t k = 0; k < (size_t)kNumSlots; ++k)
            if (!blendSmoothers[k].isSmoothing())
                std::fill (weight[k], weight[k] + numSamples, steadyBlends[k]);

    const LevelMatch::Block block{pre,
                                  blendsSteady ? nullptr : weight,
                                  blendsSteady ? steadyBlends.data() : nullptr,
                                  out,
                                  refLevel,
                                  refCoeff,
                                  controlCounter,
                                  numSamples};
    levelMatch.process (block);

    if (passThroughSmoother.isSmoothing() || passThroughSmoother.getCurrentValue() > 0.0f)
        for (int i = 0; i < numSamples; ++i)
        {
            const float p = passThroughSmoother.getNextValue();
            for (int ch = 0; ch < numChannels; ++ch)
                out[ch][i] += p * filtered[ch][i];
        }

    // Output chain: output filters, output gain, the fixed low shelf, then a
    // low shelf whose boost follows the level of the lowest octave.
    outputGainSmoother.setTargetValue (parameterGain (params.outputGain->load()));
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
    levelMatch.compensate (slotBuffer.getArrayOfReadPointers(), slotAuxBuffer.getArrayOfReadPointers(), scratchB.data(),
                           channels, numChannels, controlCounter, numSamples);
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

    refreshHighPass (preHpf, params.preHpf->load(), lastFilterHz[0]);
    refreshLowPass (preLpf, params.preLpf->load(), lastFilterHz[1]);
    refreshHighPass (postHpf, params.postHpf->load(), lastFilterHz[2]);
    refreshLowPass (postLpf, params.postLpf->load(), lastFilterHz[3]);
}

} // namespace kestrune
