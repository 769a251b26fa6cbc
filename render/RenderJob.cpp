/*
 * Renders one sound file through a processor into another file. check opens the reader and settles
 * the output format and depth, and run relies on all three, so it may follow only a successful
 * check. run then streams the input block by block through the processor into the writer, gathers
 * levels and gain reduction in the result, and commits the output as its last step.
 */
#include "RenderJob.h"

#include "OutputFile.h"
#include "SoundFileWriter.h"

#include <filesystem>

namespace kestrune
{

namespace
{
juce::String describe (RenderOptions::Format format, RenderOptions::BitDepth depth, double rate, int channels)
{
    // A lossy format has no sample depth to show, so that part is left out.
    return SoundFileFormat::displayName (format) + ", " + (depth.lossy ? juce::String() : depth.describe() + ", ") +
           juce::String (juce::roundToInt (rate)) + " Hz, " + (channels == 1 ? "mono" : "stereo");
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    // Two different paths can lead to one file, through a link for example, and equivalent
    // compares the files themselves. With the error code it does not throw, and it gives false
    // when the output does not exist yet.
    std::error_code error;
    return std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error);
}
} // namespace

RenderJob::RenderJob (const RenderOptions& renderOptions, const juce::File& in, const juce::File& out,
                      const std::atomic<bool>& cancelFlag) :
    options (renderOptions),
    cancelled (cancelFlag), inputFile (in), outputFile (out)
{
}

juce::Result RenderJob::check()
{
    if (auto opened = reader.open (inputFile, options.allowNonfinite); opened.failed())
        return opened;

    // This comes before the target check and ignores options.force, so forcing an overwrite never
    // extends to the input.
    if (sameFile (inputFile, outputFile))
        return juce::Result::fail ("the output would overwrite the input " + inputFile.getFullPathName());

    if (auto result = OutputFile (outputFile).checkTarget (options.force); result.failed())
        return result;

    const auto chosen = chooseOutputFormat();
    // Set only by a failed choice of format or depth; the failures above return before reaching
    // it.
    usageError = chosen.failed();
    return chosen;
}

// An explicit --format comes first, then the output name's extension; with neither, the choice
// fails. The depth is settled last, because what is possible depends on the format.
juce::Result RenderJob::chooseOutputFormat()
{
    const auto inputFormat = reader.kind();
    if (options.format)
    {
        outputFormat = *options.format;
    }
    else if (const auto fromName = SoundFileFormat::fromExtension (outputFile.getFileName()))
    {
        // A .wav name keeps a WAVEX input's header.
        outputFormat = (*fromName == RenderOptions::Format::wav && inputFormat == RenderOptions::Format::wavex)
                           ? inputFormat
                           : *fromName;
    }
    else
    {
        return juce::Result::fail ("cannot tell which format to write " + outputFile.getFullPathName() +
                                   " in: name it .wav, .w64, .rf64, .aiff, .flac, .ogg, .opus or .mp3, or give "
                                   "--format");
    }

    const auto name = SoundFileFormat::optionName (outputFormat);
    if (const auto problem = SoundFileFormat::rateProblem (outputFormat, juce::roundToInt (reader.sampleRate()));
        problem.isNotEmpty())
        return juce::Result::fail ("cannot write " + outputFile.getFullPathName() + ": " + problem);

    // A depth asked for by the user is used as given or refused, never swapped for another.
    if (options.bitDepth)
    {
        outputDepth = *options.bitDepth;
        if (!SoundFileFormat::canHold (outputFormat, outputDepth))
            return juce::Result::fail (name + " cannot hold " + outputDepth.describe() + " samples (" +
                                       SoundFileFormat::depthsOf (outputFormat) + ")");
        return juce::Result::ok();
    }

    // Keep the input's depth; where the output format cannot hold it, take
    // the nearest depth it can that loses nothing audible: 32-bit float for
    // a 64-bit float input, 24-bit for a float or 32-bit input the format
    // cannot store, 24-bit for a decoded lossy input.
    const auto inputDepth = reader.depth();
    // Lossy formats are settled first, as the input's depth has no meaning for them. For the rest
    // the order goes from an exact match to the smallest loss: a 64-bit float input becomes 32-bit
    // float where the format has it, otherwise 24-bit.
    if (SoundFileFormat::isLossy (outputFormat))
        outputDepth = {0, false, true};
    else if (SoundFileFormat::canHold (outputFormat, inputDepth))
        outputDepth = inputDepth;
    else if (inputDepth.isFloat && SoundFileFormat::canHold (outputFormat, {32, true, false}))
        outputDepth = {32, true, false};
    else
        outputDepth = {24, false, false};
    return juce::Result::ok();
}

juce::Result RenderJob::run (KestruneProcessor& processor, RenderResult& result, const Progress& progress)
{
    const auto numChannels = reader.numChannels();
    const auto sampleRate = reader.sampleRate();
    auto length = reader.numFrames();
    const auto blockSize = options.blockSize;

    // Anything but one channel is taken as stereo, so the reader has to deliver one or two
    // channels.
    const auto channelSet = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);
    // The layout is set before prepareToPlay, which prepares the processor for the channels it
    // then has.
    if (!processor.setBusesLayout (layout))
        return juce::Result::fail ("the processor refused a " + channelSet.getDescription() + " layout");

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    const auto latency = processor.getLatency();

    OutputFile output (outputFile);
    // The output is opened only once the processor has accepted the layout, so a refusal there
    // leaves the output alone.
    if (auto opened = output.open(); opened.failed())
        return opened;
    SoundFileWriter writer (output);
    if (auto opened = writer.open (outputFormat, outputDepth, sampleRate, numChannels); opened.failed())
        return opened;

    result.inputDescription = describe (reader.kind(), reader.depth(), sampleRate, numChannels);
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
    // With 1000 input samples, a latency of 100 and blocks of 512, the total is 1100, cut into
    // 512, 512 and 76.
    auto total = length + latency;

    for (std::int64_t pos = 0; pos < total; pos += blockSize)
    {
        if (cancelled.load())
            return juce::Result::fail ("interrupted; nothing was written");

        auto n = (int)std::min<std::int64_t> (blockSize, total - pos);
        // The part of the block still covered by input; the rest stays zero and pushes the delayed
        // tail out. In that example it is 512, then 488, then 0.
        const auto fromInput = (int)juce::jlimit<std::int64_t> (0, n, length - pos);
        // Zeroed through the write pointers: AudioBuffer::clear() skips a
        // buffer it believes clear, and the block view below writes past it.
        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (ch), blockSize);

        if (fromInput > 0)
        {
            int framesRead = 0;
            if (auto read = reader.read (buffer, fromInput, framesRead); read.failed())
                return read;
            if (framesRead < fromInput)
            {
                // A file whose length was an estimate ended before it: the
                // render is as long as what was decoded.
                length = pos + framesRead;
                total = length + latency;
                n = (int)std::min<std::int64_t> (n, total - pos);
                result.lengthInSamples = length;
            }
            result.inputLevel.add (buffer, 0, framesRead);
        }

        // A view of the first n samples in the same memory, not a copy, so the processor works in
        // place and a short last block has its true size.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, n);
        processor.processBlock (block, midi);

        // The meters are read after each block, and the largest reading of the whole render is
        // kept for each slot.
        for (size_t k = 0; k < result.largestGrDb.size(); ++k)
            result.largestGrDb[k] =
                std::max (result.largestGrDb[k], processor.compressors[k]->meterGrDb.load (std::memory_order_relaxed));

        // Positive only while the stream is still within the latency. With a latency of 100 the
        // first block of 512 loses 100 samples and later ones none, leaving 412, 512 and 76, which
        // is 1000 again.
        const auto skip = (int)juce::jlimit<std::int64_t> (0, n, latency - pos);
        if (skip < n)
        {
            result.outputLevel.add (block, skip, n - skip);
            if (auto written = writer.write (block, skip, n - skip); written.failed())
                return written;
        }

        if (progress)
            progress (pos + n, total);
    }

    processor.releaseResources();

    // Passes the final length, which may be shorter than the one known when the writer was opened.
    if (auto finished = writer.finish (length); finished.failed())
        return finished;
    // A cancel during the last block is not seen by the loop, so the flag is tested once more
    // before the commit.
    if (cancelled.load())
        return juce::Result::fail ("interrupted; nothing was written");
    return output.commit (options.force);
}

} // namespace kestrune
