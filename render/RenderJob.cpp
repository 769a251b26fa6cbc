#include "RenderJob.h"

#include "OutputFile.h"

#include <filesystem>

namespace kestrune
{

namespace
{
constexpr double kMinSampleRate = 1000.0;
constexpr double kMaxSampleRate = 1536000.0;

std::optional<RenderOptions::Format> formatOfReader (const juce::AudioFormatReader& reader)
{
    const auto name = reader.getFormatName();
    if (name.startsWith ("WAV"))
        return RenderOptions::Format::wav;
    if (name.startsWith ("AIFF"))
        return RenderOptions::Format::aiff;
    if (name.startsWith ("FLAC"))
        return RenderOptions::Format::flac;
    return std::nullopt;
}

std::unique_ptr<juce::AudioFormat> makeFormat (RenderOptions::Format format)
{
    switch (format)
    {
    case RenderOptions::Format::wav:
        return std::make_unique<juce::WavAudioFormat>();
    case RenderOptions::Format::aiff:
        return std::make_unique<juce::AiffAudioFormat>();
    case RenderOptions::Format::flac:
        return std::make_unique<juce::FlacAudioFormat>();
    }
    return {};
}

// The bit depths each writer can produce: JUCE's WAV writer stores 32 bits as
// float, AIFF and FLAC hold integers only.
bool canHold (RenderOptions::Format format, RenderOptions::BitDepth depth)
{
    switch (format)
    {
    case RenderOptions::Format::wav:
        return depth.isFloat ? depth.bits == 32 : (depth.bits == 8 || depth.bits == 16 || depth.bits == 24);
    case RenderOptions::Format::aiff:
        return !depth.isFloat && (depth.bits == 8 || depth.bits == 16 || depth.bits == 24);
    case RenderOptions::Format::flac:
        return !depth.isFloat && (depth.bits == 16 || depth.bits == 24);
    }
    return false;
}

juce::String describe (RenderOptions::Format format, RenderOptions::BitDepth depth, double rate, int channels)
{
    return RenderOptions::formatName (format).toUpperCase() + ", " + depth.describe() + ", " +
           juce::String (juce::roundToInt (rate)) + " Hz, " + (channels == 1 ? "mono" : "stereo");
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    std::error_code error;
    return std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error);
}
} // namespace

RenderJob::RenderJob (const RenderOptions& renderOptions, KestruneProcessor& processorToRun, RenderReport& reportTo,
                      const std::atomic<bool>& cancelFlag) :
    options (renderOptions),
    processor (processorToRun), report (reportTo), cancelled (cancelFlag)
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
}

juce::Result RenderJob::check()
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    inputFile = cwd.getChildFile (options.inputPath);
    outputFile = cwd.getChildFile (options.outputPath);
    const auto inPath = inputFile.getFullPathName();

    if (inputFile.isDirectory())
        return juce::Result::fail ("cannot read " + inPath + ": it is a folder");
    if (!inputFile.existsAsFile())
        return juce::Result::fail ("cannot read " + inPath + ": no such file");
    if (!juce::FileInputStream (inputFile).openedOk())
        return juce::Result::fail ("cannot read " + inPath + ": permission denied");

    if (sameFile (inputFile, outputFile))
        return juce::Result::fail ("the output would overwrite the input " + inPath);

    if (auto result = OutputFile (outputFile).checkTarget (options.force); result.failed())
        return result;

    // Recognised by content, so that a file's name does not decide what it is.
    reader.reset (formats.createReaderFor (inputFile.createInputStream()));
    if (reader == nullptr || !formatOfReader (*reader))
        return juce::Result::fail (inPath + " is not a readable WAV, AIFF or FLAC file");

    if (reader->numChannels < 1 || reader->numChannels > 2)
        return juce::Result::fail (inPath + " has " + juce::String (reader->numChannels) +
                                   " channels; only mono and stereo files can be rendered");

    if (!(reader->sampleRate >= kMinSampleRate && reader->sampleRate <= kMaxSampleRate) ||
        reader->lengthInSamples < 0 || reader->bitsPerSample < 1)
        return juce::Result::fail (inPath + " is damaged (its header gives no usable sample rate or length)");

    // WAV and AIFF readers fill what a cut-off file lacks with silence; their
    // samples are stored plainly, so the size shows a file that broke off.
    if (formatOfReader (*reader) != RenderOptions::Format::flac)
    {
        const auto dataBytes = reader->lengthInSamples * reader->numChannels * (reader->bitsPerSample / 8);
        if (dataBytes > inputFile.getSize())
            return juce::Result::fail (inPath + " is damaged: it breaks off before its last sample");
    }

    return chooseOutputFormat();
}

juce::Result RenderJob::chooseOutputFormat()
{
    const auto inputFormat = *formatOfReader (*reader);
    outputFormat = options.format.value_or (RenderOptions::formatFromExtension (outputFile).value_or (inputFormat));

    if (options.bitDepth)
    {
        outputDepth = *options.bitDepth;
        if (!canHold (outputFormat, outputDepth))
            return juce::Result::fail (
                RenderOptions::formatName (outputFormat) + " cannot hold " + outputDepth.describe() + " samples (" +
                (outputFormat == RenderOptions::Format::wav ? "16, 24 or 32f" : "16 or 24") + ")");
        return juce::Result::ok();
    }

    // Keep the input's depth; where the output format cannot hold it, take
    // the nearest depth it can that loses nothing audible (24-bit for a float
    // or 32-bit input, 16-bit for an 8-bit one).
    const RenderOptions::BitDepth inputDepth{(int)reader->bitsPerSample, reader->usesFloatingPointData};
    if (canHold (outputFormat, inputDepth))
        outputDepth = inputDepth;
    else if (inputDepth.bits >= 32 && canHold (outputFormat, {32, true}))
        outputDepth = {32, true};
    else if (inputDepth.bits > 24 || inputDepth.isFloat)
        outputDepth = {24, false};
    else
        outputDepth = {16, false};
    return juce::Result::ok();
}

juce::Result RenderJob::run (RenderResult& result)
{
    const auto numChannels = (int)reader->numChannels;
    const auto sampleRate = reader->sampleRate;
    const auto length = reader->lengthInSamples;
    const auto blockSize = options.blockSize;

    const auto channelSet = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);
    if (!processor.setBusesLayout (layout))
        return juce::Result::fail ("the processor refused a " + channelSet.getDescription() + " layout");

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    const auto latency = processor.getLatency();

    OutputFile output (outputFile);
    if (auto opened = output.open(); opened.failed())
        return opened;

    const auto format = makeFormat (outputFormat);
    const auto qualityOptions = format->getQualityOptions();
    const auto quality = juce::jmax (0, qualityOptions.indexOf ("5 (Default)"));
    auto* stream = output.releaseStream().release();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream, sampleRate, (unsigned int)numChannels, outputDepth.bits, {}, quality));
    if (writer == nullptr)
    {
        delete stream;
        return juce::Result::fail ("cannot write " + RenderOptions::formatName (outputFormat) + " with " +
                                   outputDepth.describe() + " samples");
    }

    result.inputDescription =
        describe (*formatOfReader (*reader), {(int)reader->bitsPerSample, reader->usesFloatingPointData}, sampleRate,
                  numChannels);
    result.outputDescription = describe (outputFormat, outputDepth, sampleRate, numChannels);
    result.outputFile = outputFile;
    result.sampleRate = sampleRate;
    result.lengthInSamples = length;
    result.latency = latency;
    result.integerOutput = !outputDepth.isFloat;
    for (size_t k = 0; k < result.slotNames.size(); ++k)
        result.slotNames[k] = processor.compressors[k]->getName();

    // The stream through the processor is the input followed by `latency`
    // zeros, cut into blocks of blockSize; the first `latency` output samples
    // are dropped, so the output lines up with the input and has its length.
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    const auto total = length + latency;

    for (std::int64_t pos = 0; pos < total; pos += blockSize)
    {
        if (cancelled.load())
            return juce::Result::fail ("interrupted; nothing was written");

        const auto n = (int)std::min<std::int64_t> (blockSize, total - pos);
        const auto fromInput = (int)juce::jlimit<std::int64_t> (0, n, length - pos);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, n);
        block.clear();

        if (fromInput > 0)
        {
            if (!reader->read (&block, 0, fromInput, pos, true, true))
                return juce::Result::fail ("cannot read " + inputFile.getFullPathName() + ": damaged at sample " +
                                           juce::String (pos));
            result.inputLevel.add (block, 0, fromInput);
        }

        processor.processBlock (block, midi);

        for (size_t k = 0; k < result.largestGrDb.size(); ++k)
            result.largestGrDb[k] =
                std::max (result.largestGrDb[k], processor.compressors[k]->meterGrDb.load (std::memory_order_relaxed));

        const auto skip = (int)juce::jlimit<std::int64_t> (0, n, latency - pos);
        if (skip < n)
        {
            result.outputLevel.add (block, skip, n - skip);
            if (!writer->writeFromAudioSampleBuffer (block, skip, n - skip))
                return juce::Result::fail ("cannot write " + outputFile.getFullPathName());
        }

        report.progress (pos + n, total);
    }

    processor.releaseResources();

    // The writer owns the stream; flushing writes the final header, and the
    // stream's status shows whether every byte reached the disk.
    writer->flush();
    const auto status = stream->getStatus();
    writer.reset();
    if (status.failed())
        return juce::Result::fail ("cannot write " + outputFile.getFullPathName() + ": " + status.getErrorMessage());

    return output.commit();
}

} // namespace kestrune
