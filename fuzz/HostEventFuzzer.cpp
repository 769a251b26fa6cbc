// Plays a host's session with the processor, decoded from the fuzz input as a
// sequence of events: prepare at any rate from 8 kHz to 384 kHz with any block
// size up to 2048 and a mono or stereo layout; blocks of any length with one, two or four
// channels and any sample values (NaN, infinities, denormals, ±1e30 and raw
// bit patterns among them), processed or bypassed; parameter changes to any
// normalised value in [0, 1]; solo flags; reset; release; a state save and load.
//
// After every event: no parameter leaves its range; processing changes no
// parameter and no channel beyond the second; processed output is finite;
// bypassed output is the input delayed by the reported latency; the reported
// latency is the oversampler's at host rates up to 50 kHz and 0 above; and a
// block whose last abnormal input was non-finite is followed by normal output
// once the processor has had the sub-block it needs to recover.
#include "FuzzCheck.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

using namespace kestrune::fuzz;

namespace
{

// Sequential little-endian reads; an exhausted input reads as zeros.
class Reader
{
public:
    Reader (const uint8_t* d, size_t n) : data (d), size (n) {}

    bool empty() const { return pos >= size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint32_t u16() { return (uint32_t)byte() | (uint32_t)byte() << 8; }
    uint32_t u32() { return u16() | u16() << 16; }

    float f32()
    {
        const uint32_t bits = u32();
        float f;
        std::memcpy (&f, &bits, sizeof f);
        return f;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

constexpr float kSpecialSamples[] = {std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     1.0e-40f,
                                     -1.0e-44f,
                                     1.0e30f,
                                     -1.0e30f,
                                     FLT_MAX,
                                     -FLT_MAX,
                                     FLT_MIN,
                                     0.0f,
                                     1.0f,
                                     -1.0f};

// Normalised values lie in [0, 1] by the plug-in formats' definition; the
// edges, the switch threshold and a denormal.
constexpr float kSpecialNormalised[] = {0.0f, 1.0f, 0.5f, 0.49999997f, 1.0e-40f, 0.99999994f};

// Samples processed per input and the largest block, so that the fuzzer runs
// hundreds of inputs a second under the sanitizers. Blocks longer than the
// prepared size, every rate, layout and event still occur; only the lengths
// are shorter (a longer block runs the same code on more samples).
constexpr int kSampleBudget = 1 << 9;
constexpr int kMaxBlock = 512;
constexpr int kMaxPrepares = 3;
// A state save and load serialises and parses the whole tree (XML under the
// sanitizers): a session of them cost more than its audio. Two per session
// still load a state between any two others' events; the chunk reader itself
// is the state fuzzer's.
constexpr int kMaxStateRoundTrips = 2;
constexpr float kAbnormalLevel = 1.0e4f;

// A clean processor fed samples within ±1 stays within ±1e4 (+80 dB), well
// above what its gains allow and far below what an unstable filter gives.
constexpr float kOutputBound = 1.0e4f;

int oversamplingLatency()
{
    juce::dsp::Oversampling<float> oversampling (2, 1, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                                 true, false);
    oversampling.initProcessing (16);
    return juce::roundToInt (oversampling.getLatencyInSamples());
}

// KESTRUNE_FUZZ_TRACE=1 in the environment prints each decoded event, for
// reading a crash input.
const bool trace = std::getenv ("KESTRUNE_FUZZ_TRACE") != nullptr;

// Whether channels [firstChannel, endChannel) of `out` hold, from sample
// `from` to `length`, the bits of `in` `delay` samples earlier.
KESTRUNE_FUZZ_UNINSTRUMENTED bool sameBitsDelayed (const juce::AudioBuffer<float>& out,
                                                   const juce::AudioBuffer<float>& in, int firstChannel, int endChannel,
                                                   int from, int length, int delay)
{
    for (int ch = firstChannel; ch < endChannel; ++ch)
        for (int i = from; i < length; ++i)
        {
            const float a = out.getSample (ch, i), b = in.getSample (ch, i - delay);
            if (std::memcmp (&a, &b, sizeof a) != 0)
                return false;
        }
    return true;
}

class Session
{
public:
    explicit Session (int latencyWithOversampling) : oversampledLatency (latencyWithOversampling) {}

    void run (Reader& in)
    {
        while (!in.empty() && budget > 0)
        {
            switch (in.byte() % 8)
            {
            case 0:
                prepare (in);
                break;
            case 1:
                process (in);
                break;
            case 2:
                setParameter (in);
                break;
            case 3:
                processor.solo[(size_t)(in.byte() % kestrune::KestruneProcessor::kNumSlots)] = (in.byte() & 1) != 0;
                break;
            case 4:
                processor.reset();
                break;
            case 5:
                bypassed = (in.byte() & 1) != 0;
                break;
            case 6:
                saveAndLoad();
                break;
            default:
                processor.releaseResources();
                break;
            }
            parameterChecks.requireInRange();
        }
    }

private:
    void prepare (Reader& in)
    {
        const int channels = (in.byte() & 1) != 0 ? 1 : 2;
        const double rate = 8000.0 + (double)(in.u32() % 3760001u) * 0.1;
        const int blockSize = 1 + (int)(in.u16() % (uint32_t)kMaxBlock);
        if (prepares++ >= kMaxPrepares)
            return;

        if (trace)
            std::fprintf (stderr, "prepare %d ch %.1f Hz %d\n", channels, rate, blockSize);
        processor.setPlayConfigDetails (channels, channels, rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        subBlock = blockSize >= 17 ? blockSize : 16;
        prepared = true;
        clean = true;

        const int expected = rate <= 50000.0 ? oversampledLatency : 0;
        require (processor.getLatencySamples() == expected, "reported latency is not the oversampler's");
    }

    void process (Reader& in)
    {
        const int length = std::min ((int)(in.u16() % (uint32_t)(kMaxBlock + 1)), budget);
        const int channelCounts[] = {1, 2, 4};
        const int channels = channelCounts[in.byte() % 3];
        juce::AudioBuffer<float> buffer (channels, std::max (length, 1));
        fill (in, buffer, length);
        budget -= length;

        const bool bypass = bypassed;
        if (trace)
        {
            std::fprintf (stderr, "%s %d samples, %d ch, peak %g:", bypass ? "bypass" : "process", length, channels,
                          (double)buffer.getMagnitude (0, length));
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < length; ++i)
                    if (!std::isfinite (buffer.getSample (ch, i)) || std::abs (buffer.getSample (ch, i)) > 1.0e4f)
                        std::fprintf (stderr, " [%d,%d]=%g", ch, i, (double)buffer.getSample (ch, i));
            std::fprintf (stderr, "\n");
        }
        run (buffer, length, bypass);

        if (prepared && !bypass && endsAfterNonFiniteInput (input, length, std::min (channels, 2)))
            requireRecovery();
    }

    // Silence (kind 0), a sine, noise or a constant at the level.
    KESTRUNE_FUZZ_UNINSTRUMENTED static void writeSignal (juce::AudioBuffer<float>& buffer, int length, int kind,
                                                          float level, float step, juce::int64 seed)
    {
        juce::Random random (seed);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < length; ++i)
            {
                float x = 0.0f;
                switch (kind)
                {
                case 1:
                    x = level * std::sin (step * (float)i + (float)ch);
                    break;
                case 2:
                    x = level * (2.0f * random.nextFloat() - 1.0f);
                    break;
                case 3:
                    x = level;
                    break;
                default:
                    break;
                }
                buffer.setSample (ch, i, x);
            }
    }

    // A signal of one kind and level, with special values written over it.
    void fill (Reader& in, juce::AudioBuffer<float>& buffer, int length)
    {
        const auto kind = in.byte();
        const float level = std::pow (10.0f, (float)(in.byte() % 14) - 11.0f);
        const float step = 0.001f + (float)in.byte() * 0.01f;
        writeSignal (buffer, length, kind % 4, level, step, kind);

        const int specials = in.byte() % 8;
        for (int k = 0; k < specials && length > 0; ++k)
        {
            const int at = (int)(in.u16() % (uint32_t)length);
            const int ch = in.byte() % buffer.getNumChannels();
            const auto pick = in.byte();
            const float value = pick < 208 ? kSpecialSamples[pick % std::size (kSpecialSamples)] : in.f32();
            buffer.setSample (ch, at, value);
        }
    }

    void run (juce::AudioBuffer<float>& buffer, int length, bool bypass)
    {
        const int channels = buffer.getNumChannels();
        input.makeCopyOf (buffer);
        const auto before = normalisedValues (processor);

        // Hosts hand over exactly the block's samples.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, length);
        juce::MidiBuffer midi;
        if (bypass)
            processor.processBlockBypassed (view, midi);
        else
            processor.processBlock (view, midi);

        require (normalisedValues (processor) == before, "processing changed a parameter");

        require (sameBitsDelayed (buffer, input, 2, channels, 0, length, 0), "a channel beyond the second was changed");

        const int used = std::min (channels, 2);
        // Bypassed input fills the dry delay, which processing plays out later.
        clean = clean && allWithin (input, channels, 0, length, 1.0f);
        if (!prepared)
        {
            require (sameBitsDelayed (buffer, input, 0, used, 0, length, 0),
                     "an unprepared processor changed the audio");
        }
        else if (bypass)
        {
            const int latency = processor.getLatencySamples();
            require (sameBitsDelayed (buffer, input, 0, used, latency, length, latency),
                     "bypassed output is not the input delayed by the latency");
        }
        else
        {
            require (allFinite (buffer, used, 0, length), "non-finite output");

            if (clean)
                require (allWithin (buffer, used, 0, length, kOutputBound), "bounded input gave unbounded output");
        }
    }

    // Whether the last sub-block that carried an abnormal sample (non-finite
    // or beyond ±1e4) carried a non-finite one: after that the processor must
    // have reset to a clean state. Huge finite input may legitimately leave
    // slow envelopes that far out for seconds, so it is not followed up.
    KESTRUNE_FUZZ_UNINSTRUMENTED bool endsAfterNonFiniteInput (const juce::AudioBuffer<float>& audio, int length,
                                                               int channels) const
    {
        bool nonFinite = false;
        for (int start = 0; start < length; start += subBlock)
        {
            const int end = std::min (length, start + subBlock);
            bool abnormal = false, infOrNan = false;
            for (int ch = 0; ch < channels; ++ch)
                for (int i = start; i < end; ++i)
                {
                    const float x = audio.getSample (ch, i);
                    infOrNan = infOrNan || !std::isfinite (x);
                    abnormal = abnormal || !(std::abs (x) <= kAbnormalLevel);
                }
            if (abnormal)
                nonFinite = infOrNan;
        }
        return nonFinite;
    }

    // A moderate sine long enough to pass the latency and two clean sub-blocks
    // must come out finite and not silent.
    KESTRUNE_FUZZ_UNINSTRUMENTED void requireRecovery()
    {
        const int length = processor.getLatencySamples() + 3 * subBlock;
        juce::AudioBuffer<float> probe (2, length);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                probe.setSample (ch, i,
                                 0.25f * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * (float)i /
                                                   (float)processor.getSampleRate()));
        run (probe, length, false);
        if (trace)
            for (int start = 0; start < length; start += subBlock)
                std::fprintf (stderr, "probe sub-block at %d: peak %g\n", start,
                              (double)probe.getMagnitude (start, std::min (subBlock, length - start)));
        require (probe.getMagnitude (0, length - subBlock, subBlock) > 0.0f,
                 "the processor stayed silent after a non-finite input");
    }

    void setParameter (Reader& in)
    {
        const auto& params = processor.getParameters();
        auto* param = params[in.byte() % params.size()];
        const auto pick = in.byte();
        float value = (float)in.u32() / 4294967295.0f;
        if (pick >= 224)
            value = kSpecialNormalised[pick % std::size (kSpecialNormalised)];
        else if (pick >= 192)
        {
            // Any bit pattern that is a number in [0, 1].
            const float raw = in.f32();
            if (raw >= 0.0f && raw <= 1.0f)
                value = raw;
        }
        if (trace)
            std::fprintf (stderr, "parameter %s = %g\n", param->getName (64).toRawUTF8(), (double)value);
        param->setValueNotifyingHost (value);
    }

    void saveAndLoad()
    {
        if (roundTrips++ >= kMaxStateRoundTrips)
            return;
        const auto before = normalisedValues (processor);
        juce::MemoryBlock chunk;
        processor.getStateInformation (chunk);
        processor.setStateInformation (chunk.getData(), (int)chunk.getSize());
        require (normalisedValues (processor) == before, "a saved state loaded back into other values");
    }

    kestrune::KestruneProcessor processor;
    const ParameterChecks parameterChecks{processor};
    juce::AudioBuffer<float> input;
    const int oversampledLatency;
    int budget = kSampleBudget;
    int prepares = 0;
    int roundTrips = 0;
    int subBlock = 0;
    bool prepared = false;
    bool bypassed = false;
    // No input beyond ±1 has reached the processor since it was prepared.
    bool clean = false;
};

} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The tree state's parameter attachments and timers need a message manager.
    juce::MessageManager::getInstance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const int latency = oversamplingLatency();
    Reader in (data, size);
    Session session (latency);
    session.run (in);
    return 0;
}
