// The audio path of KestruneProcessor: block processing, the slot mixer with
// its level match, and the tone filters with the low-end stage.

#include "core/KestruneProcessor.h"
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
            juce::dsp::AudioBlock<float> block (p, (size_t)c, (size_t)len);
            auto up = oversampling.processSamplesUp (block);
            float* upChannels[2] = {up.getChannelPointer (0), c > 1 ? up.getChannelPointer (1) : nullptr};
            processInner (upChannels, c, 2 * len, osRate);
            oversampling.processSamplesDown (block);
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
    float* pre[2] = {preBuffer.getWritePointer (0), preBuffer.getWritePointer (1)};
    float* refLevel = scratchA.data();
    float* refCoeff = scratchB.data();
    const auto coeffs = matchCoeffs;

    refreshCutFilters (rate);

    // Conditioning: pre gain and input filters, then the reference loudness.
    {
        preGainSmoother.setTargetValue (parameterGain (preGainParam->load()));
        auto gain = preGainSmoother;
        auto lpf = preLpf;
        auto hpf = preHpf;
        auto kw = inputKWeight;
        float loudness = refLoudness, envFast = refEnvFast, envSlow = refEnvSlow, speed = refSpeed;

        for (int i = 0; i < numSamples; ++i)
        {
            const float g = gain.getNextValue();
            const float cL = hpf[0].process (lpf[0].process (out[0][i] * g));
            filtered[0][i] = cL;
            const float kL = kw[1].process (kw[0].process (cL));
            float e = kL * kL;

            if (stereo)
            {
                const float cR = hpf[1].process (lpf[1].process (out[1][i] * g));
                filtered[1][i] = cR;
                const float kR = kw[3].process (kw[2].process (cR));
                e += kR * kR;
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

        preGainSmoother = gain;
        preLpf = lpf;
        preHpf = hpf;
        inputKWeight = kw;
        refLoudness = loudness;
        refEnvFast = envFast;
        refEnvSlow = envSlow;
        refSpeed = speed;
    }

    for (int ch = 0; ch < numChannels; ++ch)
        juce::FloatVectorOperations::clear (out[ch], numSamples);

    std::array<float, kNumSlots> targets{};
    std::array<bool, kNumSlots> active{};
    passThroughSmoother.setTargetValue (slotTargets (targets, active));

    juce::AudioBuffer<float> slotView (preBuffer.getArrayOfWritePointers(), numChannels, numSamples);

    for (size_t k = 0; k < (size_t)kNumSlots; ++k)
    {
        auto& trim = trimSmoothers[k];
        trim.setTargetValue (parameterGain (slotParams[k].trim->load()));
        blendSmoothers[k].setTargetValue (targets[k]);

        if (trim.isSmoothing())
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const float t = trim.getNextValue();
                pre[0][i] = filtered[0][i] * t;
                if (stereo)
                    pre[1][i] = filtered[1][i] * t;
            }
        }
        else
        {
            for (int ch = 0; ch < numChannels; ++ch)
                juce::FloatVectorOperations::multiply (pre[ch], filtered[ch], trim.getCurrentValue(), numSamples);
        }

        compressors[k]->process (slotView);

        if (!active[k])
            compressors[k]->meterGrDb.store (0.0f, std::memory_order_relaxed);

        // Slot step of the level match: the K-weighted slot output is tracked
        // at the reference's speed and its gain pulls it to the reference.
        auto match = slotMatch[k];
        auto blend = blendSmoothers[k];
        float* kOut[2] = {slotBuffer.getWritePointer ((int)(2 * k)), slotBuffer.getWritePointer ((int)(2 * k + 1))};
        float* weight = slotAuxBuffer.getWritePointer ((int)k);

        for (int i = 0; i < numSamples; ++i)
        {
            const float kL = match.filters[1].process (match.filters[0].process (pre[0][i]));
            const float kR = stereo ? match.filters[3].process (match.filters[2].process (pre[1][i])) : 0.0f;
            kOut[0][i] = kL;
            kOut[1][i] = kR;
            const float es = kL * kL + kR * kR;
            match.energy += (es - match.energy) * refCoeff[i];

            if (((controlCounter + i) & (kLevelMatchCadence - 1)) == 0 && refLevel[i] > 1e-7f)
                match.gainTarget =
                    juce::jlimit (0.25f, 15.85f, std::sqrt (refLevel[i] / std::max (1e-20f, match.energy)));

            match.gain += (match.gainTarget - match.gain) * coeffs[3];

            const float w = match.gain * blend.getNextValue();
            weight[i] = w;
            out[0][i] += w * pre[0][i];
            if (stereo)
                out[1][i] += w * pre[1][i];
        }

        slotMatch[k] = match;
        blendSmoothers[k] = blend;
    }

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
    auto lpf = postLpf;
    auto hpf = postHpf;
    auto fixedShelf = lowShelfFixed;
    auto bandLpf = lowBandLpf;
    auto dynamicShelf = lowShelfDynamic;
    float env = lowEnv, shelfDb = lowShelfGainDb;
    const float envRise = lowEnvCoeff[0], envFall = lowEnvCoeff[1], gainCoeff = lowGainCoeff;

    for (int i = 0; i < numSamples; ++i)
    {
        const float og = gain.getNextValue();
        const float vL = fixedShelf[0].process (hpf[0].process (lpf[0].process (out[0][i])) * og);
        const float vR = stereo ? fixedShelf[1].process (hpf[1].process (lpf[1].process (out[1][i])) * og) : 0.0f;

        const float dL = bandLpf[0].process (vL);
        const float dR = stereo ? bandLpf[1].process (vR) : dL;
        const float det = std::max (std::abs (dL), std::abs (dR));
        env += (det - env) * (det > env ? envRise : envFall);

        // +2.5 dB at most, starting at a low-band amplitude of 0.04 and full at 0.08.
        const float target = env <= 0.04f ? 0.0f : 2.5f * std::min (1.0f, (env - 0.04f) / 0.04f);
        shelfDb += (target - shelfDb) * gainCoeff;

        if (((controlCounter + i) & (kControlCadence - 1)) == 0 && std::abs (shelfDb - lowShelfAppliedDb) > 0.01f)
        {
            lowShelfAppliedDb = shelfDb;
            const auto design = designLowShelf (rate, 80.0, lowShelfAppliedDb, 0.7);
            setCoefficients (dynamicShelf[0], design);
            setCoefficients (dynamicShelf[1], design);
        }

        out[0][i] = dynamicShelf[0].process (vL);
        if (stereo)
            out[1][i] = dynamicShelf[1].process (vR);
    }

    outputGainSmoother = gain;
    postLpf = lpf;
    postHpf = hpf;
    lowShelfFixed = fixedShelf;
    lowBandLpf = bandLpf;
    lowShelfDynamic = dynamicShelf;
    lowEnv = env;
    lowShelfGainDb = shelfDb;

    controlCounter = (controlCounter + numSamples) % kControlCadence;
}

//==============================================================================
// Level match: decorrelation compensation

void KestruneProcessor::compensateDecorrelation (float* const* channels, int numChannels, int numSamples)
{
    const float* kOut[2 * kNumSlots];
    const float* weight[kNumSlots];
    for (int k = 0; k < kNumSlots; ++k)
    {
        kOut[2 * k] = slotBuffer.getReadPointer (2 * k);
        kOut[2 * k + 1] = slotBuffer.getReadPointer (2 * k + 1);
        weight[k] = slotAuxBuffer.getReadPointer (k);
    }
    const float* refCoeff = scratchB.data();
    auto covariance = slotCovariance;
    float current = outputMatchGain[0], target = outputMatchGain[1];
    const float step = matchCoeffs[3];

    for (int i = 0; i < numSamples; ++i)
    {
        // Smoothed cross-energies of the K-weighted slot outputs, upper triangle row by row.
        const float z = refCoeff[i];
        if (z > 0.0f)
        {
            float x[kNumSlots], y[kNumSlots];
            for (int k = 0; k < kNumSlots; ++k)
            {
                x[k] = kOut[2 * k][i];
                y[k] = kOut[2 * k + 1][i];
            }

            int index = 0;
            for (int j = 0; j < kNumSlots; ++j)
                for (int k = j; k < kNumSlots; ++k, ++index)
                    covariance[(size_t)index] += (x[j] * x[k] + y[j] * y[k] - covariance[(size_t)index]) * z;
        }

        // A is the loudness the weighted slots would have if fully coherent,
        // sqrt(S) the loudness they have together; their ratio is the boost.
        if (((controlCounter + i) & (kLevelMatchCadence - 1)) == 0)
        {
            float S = 0.0f, A = 0.0f;
            int index = 0;
            for (int j = 0; j < kNumSlots; ++j)
            {
                const float wj = weight[j][i];
                A += wj * std::sqrt (std::max (0.0f, covariance[(size_t)index]));
                S += wj * wj * covariance[(size_t)index++];
                for (int k = j + 1; k < kNumSlots; ++k)
                    S += 2.0f * wj * weight[k][i] * covariance[(size_t)index++];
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

    slotCovariance = covariance;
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
