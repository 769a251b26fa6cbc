/*
 * Tests how the processor saves its parameters to a chunk and loads them back. The layout is the
 * four bytes "VC2!", a 32-bit little-endian text length, the XML text and a closing zero byte.
 * Some chunks come from the processor itself; others are built by hand to bring broken layouts,
 * hostile XML and odd values to the loader. The fixture first moves every parameter off its
 * default and keeps a snapshot, so the three outcomes can be told apart: a refused chunk leaves
 * the snapshot values, an accepted one sets what it names, and parameters it leaves out go to
 * their defaults.
 */
#include "core/KestruneProcessor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// Normalised values in the processor's parameter order, so the lists of two processors can be
// compared index by index.
std::vector<float> parameterValues (kestrune::KestruneProcessor& p)
{
    std::vector<float> values;
    for (auto* param : p.getParameters())
        values.push_back (param->getValue());
    return values;
}

// A chunk in the binary-wrapped layout around the given bytes, taken as they
// are (no parse and re-write, so hostile text reaches the processor intact).
std::vector<uint8_t> rawChunk (const std::string& text)
{
    std::vector<uint8_t> bytes{'V', 'C', '2', '!'};
    const auto length = (uint32_t)text.size();
    // Writes the length with its lowest byte first: 300, or 0x12C, becomes 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back ((uint8_t)(length >> shift));
    bytes.insert (bytes.end(), text.begin(), text.end());
    // The closing zero is not counted in the length, so the chunk is nine bytes longer than its
    // text.
    bytes.push_back (0);
    return bytes;
}

// Reserving the full size first lets tens of thousands of pieces be added without regrowing the
// string.
std::string repeated (const std::string& piece, size_t times)
{
    std::string text;
    text.reserve (piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Elements nested depth levels deep, the outer one the parameter tree.
std::string nested (size_t depth)
{
    // The root counts as level one, so nested (8) holds seven <a> elements. A depth of 0 would
    // wrap around in depth - 1. The mix element stands beside the nest, so an accepted chunk shows
    // itself by mix becoming 0.25.
    return "<Parameters><PARAM id=\"mix\" value=\"0.25\"/>" + repeated ("<a>", depth - 1) +
           repeated ("</a>", depth - 1) + "</Parameters>";
}

// Parses the text and lets JUCE write the chunk, so it suits well-formed XML only: parseXML
// returns null for anything else, and the result is dereferenced. Use rawChunk for broken text.
juce::MemoryBlock chunkOf (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
    return block;
}

// A processor whose every parameter sits away from its default.
class StateChunkTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Moves each parameter by at least 0.4 of its normalised range: a default of 1 goes to 0,
        // one of 0.5 goes to 0.9.
        for (auto* param : processor.getParameters())
            param->setValueNotifyingHost (param->getDefaultValue() > 0.5f ? 0.0f : 0.9f);
        // Read back instead of assumed, since a parameter with steps may not keep exactly the
        // value it was given.
        changed = parameterValues (processor);
    }

    // Compares exactly, so a refused chunk may not even shift a value by rounding.
    void expectUnchanged() { EXPECT_EQ (parameterValues (processor), changed); }

    // Gives the value in the parameter's own units, such as -6 for pre_gain, while getValue gives
    // 0 to 1. The id must exist, as the pointer is not checked.
    float value (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }

    kestrune::KestruneProcessor processor;
    std::vector<float> changed;
};

TEST (StateChunk, FreshChunkHasTheBinaryLayoutAndAllDefaults)
{
    kestrune::KestruneProcessor processor;
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);

    const auto* bytes = static_cast<const char*> (chunk.getData());
    // Eight header bytes and the closing zero make nine, so more than nine means there is some
    // text. It is an ASSERT because the reads below rely on it.
    ASSERT_GT (chunk.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    uint32_t length = 0;
    // memcpy avoids any alignment demand on the address. It reads in the machine's byte order,
    // which the next check compares with an explicit little-endian read.
    std::memcpy (&length, bytes + 4, 4);
    EXPECT_EQ (length, juce::ByteOrder::littleEndianInt (bytes + 4));
    EXPECT_EQ ((size_t)length, chunk.getSize() - 9);
    EXPECT_EQ (bytes[chunk.getSize() - 1], 0);

    const juce::String text (juce::CharPointer_UTF8 (bytes + 8), (size_t)length);
    EXPECT_TRUE (text.startsWith ("<?xml version="));
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");
    // One child for each parameter. Adding or removing a parameter changes this count and the one
    // in the lower-case root test.
    EXPECT_EQ (xml->getNumChildElements(), 31);
    for (auto* child : xml->getChildIterator())
    {
        SCOPED_TRACE (child->getStringAttribute ("id"));
        EXPECT_EQ (child->getTagName(), "PARAM");
        auto* param = processor.apvts.getParameter (child->getStringAttribute ("id"));
        ASSERT_NE (param, nullptr);
        // The chunk stores values in plain units while getDefaultValue is normalised, hence the
        // conversion.
        EXPECT_FLOAT_EQ ((float)child->getDoubleAttribute ("value"), param->convertFrom0to1 (param->getDefaultValue()));
    }
    // Compares the text, not the number, so this also fixes how a whole number is written.
    EXPECT_EQ (xml->getChildByAttribute ("id", "pre_lpf")->getStringAttribute ("value"), "20000.0");
}

TEST_F (StateChunkTest, RoundTripRestoresEveryParameterExactly)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);

    kestrune::KestruneProcessor fresh;
    fresh.setStateInformation (chunk.getData(), (int)chunk.getSize());
    // Exact equality means the decimal text must carry enough digits to give back the same float.
    EXPECT_EQ (parameterValues (fresh), changed);

    // Loading the defaults back over a changed processor also works.
    kestrune::KestruneProcessor defaults;
    juce::MemoryBlock defaultChunk;
    defaults.getStateInformation (defaultChunk);
    processor.setStateInformation (defaultChunk.getData(), (int)defaultChunk.getSize());
    EXPECT_EQ (parameterValues (processor), parameterValues (defaults));
}

TEST_F (StateChunkTest, MalformedChunksChangeNothing)
{
    juce::MemoryBlock good;
    processor.getStateInformation (good);
    // Points into the good chunk, which must stay unchanged while the cases below copy ranges from
    // it.
    const auto* g = static_cast<const uint8_t*> (good.getData());

    struct BadChunk
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };

    std::vector<BadChunk> cases;
    cases.push_back ({"empty", {}});
    // A complete header with no text after it.
    cases.push_back ({"eight bytes", std::vector<uint8_t> (g, g + 8)});
    auto reversed = std::vector<uint8_t> (g, g + good.getSize());
    // Turns only the first four bytes around, so the length and the text stay valid and the magic
    // alone is wrong.
    std::reverse (reversed.begin(), reversed.begin() + 4);
    cases.push_back ({"reversed magic", reversed});
    auto zeroLength = std::vector<uint8_t> (g, g + good.getSize());
    zeroLength[4] = zeroLength[5] = zeroLength[6] = zeroLength[7] = 0;
    cases.push_back ({"zero length", zeroLength});
    auto negativeLength = std::vector<uint8_t> (g, g + good.getSize());
    // All bits set is -1 when the length is read as a signed 32-bit number.
    negativeLength[4] = negativeLength[5] = negativeLength[6] = negativeLength[7] = 0xff;
    cases.push_back ({"negative length", negativeLength});
    // The length field still claims the whole text, but the XML breaks off before its closing tag.
    // A too large length alone is no reason for refusal, as a later test shows.
    cases.push_back ({"truncated", std::vector<uint8_t> (g, g + good.getSize() / 2)});

    // Wraps the text in a correct header, so that only the XML can be the reason for refusal.
    const auto addText = [&cases] (const char* what, const juce::String& text)
    {
        juce::MemoryBlock block;
        block.append ("VC2!", 4);
        const auto utf8 = text.toStdString();
        const auto len = juce::ByteOrder::swapIfBigEndian ((uint32_t)utf8.size());
        block.append (&len, 4);
        block.append (utf8.data(), utf8.size());
        block.append ("", 1);
        const auto* b = static_cast<const uint8_t*> (block.getData());
        cases.push_back ({what, std::vector<uint8_t> (b, b + block.getSize())});
    };
    addText ("not XML", "this is not xml at all");
    addText ("another root", "<Other><PARAM id=\"mix\" value=\"0.25\"/></Other>");
    addText ("unterminated XML", "<Parameters><PARAM id=\"mix\" value=\"0.25\"/>");
    // JUCE's XML parser never returns from this one.
    addText ("processing instruction before text",
             "<?xml version=\"1.0\"?> <Parameters><PARAM id=\"mix\" value=\"0.25\"/><?x?>b</Parameters>");
    // Text that ends in bytes that are not UTF-8: JUCE's XML parser reads past
    // the end of such text, which the sanitizer builds report.
    auto notUtf8 = std::vector<uint8_t> (g, g + good.getSize());
    // 0xff never occurs in UTF-8. The header and the start of the text stay as they were, and the
    // closing zero is overwritten too.
    for (size_t i = 100; i < notUtf8.size(); ++i)
        notUtf8[i] = 0xff;
    cases.push_back ({"not UTF-8", notUtf8});

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A copy of exactly the given size, so that a read past it is caught
        // by the sanitizer builds.
        std::unique_ptr<uint8_t[]> exact (new uint8_t[std::max<size_t> (1, c.bytes.size())]);
        // The empty case still passes a real pointer with size 0; the null pointer is tried after
        // the loop.
        std::copy (c.bytes.begin(), c.bytes.end(), exact.get());
        processor.setStateInformation (exact.get(), (int)c.bytes.size());
        // The cases share one processor without a reset, which works because none of them may
        // change anything.
        expectUnchanged();
    }

    processor.setStateInformation (nullptr, 0);
    expectUnchanged();
}

// Chunks that hosts, preset files or a hostile user may hand over: each is
// either accepted (mix becomes 0.25) or refused before JUCE's parser sees it
// (every parameter as it was). The deep ones overflow the parser's stack, the
// DTD names a local file the parser would read, and the processing
// instruction inside an element makes it loop forever.
TEST_F (StateChunkTest, HostileChunksAreRefusedBeforeParsing)
{
    const std::string mix = "<PARAM id=\"mix\" value=\"0.25\"/>";
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    struct Case
    {
        const char* what;
        std::string text;
        bool accepted;
    };
    // The nesting limit lies between eight and nine levels, counting the root, and concerns depth
    // only: 35,000 siblings pass. The size case adds 1,048,576 spaces to the markup, which puts it
    // just over 1 MiB. Among the encoding cases, C0 BC is a two-byte spelling of '<', and E2 82
    // lacks its third byte.
    const Case cases[] = {
        {"plain", "<Parameters>" + mix + "</Parameters>", true},
        {"declaration", declaration + " <Parameters>" + mix + "</Parameters>", true},
        {"comments and CDATA", "<!-- a <b> --><Parameters>" + mix + "<![CDATA[<x><?y?>]]></Parameters><!-- end -->",
         true},
        {"quoted > and /> in attributes", "<Parameters note=\"a/>b>\">" + mix + "</Parameters>", true},
        {"eight levels", nested (8), true},
        {"nine levels", nested (9), false},
        {"20,000 levels", nested (20000), false},
        {"35,000 levels", nested (35000), false},
        {"35,000 unclosed levels", "<Parameters>" + mix + repeated ("<a>", 35000), false},
        {"35,000 self-closing siblings", "<Parameters>" + mix + repeated ("<a/>", 35000) + "</Parameters>", true},
        {"DTD reading a device", "<!DOCTYPE Parameters SYSTEM \"/dev/zero\"><Parameters>" + mix + "</Parameters>",
         false},
        {"DTD with an entity",
         "<!DOCTYPE Parameters [<!ENTITY e \"<a><a></a></a>\">]><Parameters>" + mix + "&e;</Parameters>", false},
        {"DTD after the declaration", declaration + "<!DOCTYPE p><Parameters>" + mix + "</Parameters>", false},
        {"two declarations", declaration + declaration + "<Parameters>" + mix + "</Parameters>", false},
        {"processing instruction after the root", "<Parameters>" + mix + "</Parameters><?x y?>", false},
        {"processing instruction inside an element", "<Parameters>" + mix + "<?x?>b</Parameters>", false},
        {"processing instruction in a tag", "<Parameters <?x?>>" + mix + "</Parameters>", false},
        {"stylesheet instruction first", "<?xml-stylesheet href=\"a\"?><Parameters>" + mix + "</Parameters>", false},
        {"'<' inside an attribute value", "<Parameters a=\"<b>\">" + mix + "</Parameters>", false},
        {"stray UTF-8 lead byte", "<Parameters>" + mix + "\xc3</Parameters>", false},
        {"UTF-8 lead byte at the end", "<Parameters>" + mix + "</Parameters>\xe2\x82", false},
        {"overlong UTF-8", "<Parameters>" + mix + "\xc0\xbc</Parameters>", false},
        {"UTF-16 surrogate", "<Parameters>" + mix + "\xed\xa0\x80</Parameters>", false},
        {"valid UTF-8 text", "<Parameters n=\"\xe2\x88\x92 \xf0\x9f\x8e\x9a\">" + mix + "</Parameters>", true},
        {"unterminated comment", "<Parameters>" + mix + "<!-- </Parameters>", false},
        {"larger than 1 MiB", "<Parameters>" + mix + std::string (1 << 20, ' ') + "</Parameters>", false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto bytes = rawChunk (c.text);
        // Through the host's entry and through the call that reports the answer.
        processor.setStateInformation (bytes.data(), (int)bytes.size());
        // 0.25 proves the load, because the fixture left mix at 0 and its default is 1.
        if (c.accepted)
            EXPECT_FLOAT_EQ (value ("mix"), 0.25f);
        else
            expectUnchanged();

        // A new processor, so the answer does not depend on what the first one has already loaded.
        // loadState, readStateChunk and the host's entry must agree on every case.
        kestrune::KestruneProcessor other;
        EXPECT_EQ (other.loadState (bytes.data(), (int)bytes.size()), c.accepted);
        EXPECT_EQ (kestrune::KestruneProcessor::readStateChunk (bytes.data(), (int)bytes.size()) != nullptr,
                   c.accepted);

        // An accepted chunk has set mix and sent the rest to their defaults. This must repeat the
        // rule in SetUp, or expectUnchanged would fail in the next refused case.
        for (auto* param : processor.getParameters())
            param->setValueNotifyingHost (param->getDefaultValue() > 0.5f ? 0.0f : 0.9f);
    }
}

// A value that is not a decimal number is read as a missing one: the
// parameter's default, not the 0 JUCE's conversion makes of it.
TEST_F (StateChunkTest, ValuesThatAreNotNumbersGiveTheDefault)
{
    struct Case
    {
        const char* text;
        float mix; // default 1.0, range 0 to 1
    };
    // The whole text must be a decimal number, so "0.5abc" gives the default and not 0.5. Spaces
    // around it, a plus sign and an exponent are allowed. A number outside the range is still a
    // number and is clamped: -3 gives 0 and 7.5 gives 1.
    const Case cases[] = {
        {"abc", 1.0f},  {"", 1.0f},     {"0x10", 1.0f}, {"0.5abc", 1.0f}, {"inf", 1.0f},     {"nan", 1.0f},
        {"-", 1.0f},    {".", 1.0f},    {"1e", 1.0f},   {"0.25", 0.25f},  {" 0.25 ", 0.25f}, {"2.5e-1", 0.25f},
        {".25", 0.25f}, {"+0.5", 0.5f}, {"-3", 0.0f},   {"7.5", 1.0f},    {"0", 0.0f},       {"1E-1", 0.1f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // The second parameter shows that an unreadable value affects only its own parameter and
        // does not make the chunk refused.
        const auto chunk = rawChunk (std::string ("<Parameters><PARAM id=\"mix\" value=\"") + c.text +
                                     "\"/><PARAM id=\"pre_gain\" value=\"-6\"/></Parameters>");
        // No reset is needed between cases, since each load writes mix again, from the text or
        // from the default.
        ASSERT_TRUE (processor.loadState (chunk.data(), (int)chunk.size()));
        EXPECT_FLOAT_EQ (value ("mix"), c.mix);
        EXPECT_FLOAT_EQ (value ("pre_gain"), -6.0f);
    }
}

TEST_F (StateChunkTest, TruncatedLengthFieldReadsOnlyThePresentBytes)
{
    // The length claims more bytes than present; the text present still parses.
    const juce::String text ("<Parameters><PARAM id=\"mix\" value=\"0.25\"/></Parameters>");
    juce::MemoryBlock block;
    block.append ("VC2!", 4);
    const auto len = juce::ByteOrder::swapIfBigEndian ((uint32_t)100000);
    block.append (&len, 4);
    // Only the text is appended, so the closing zero is absent as well as the claimed bytes.
    block.append (text.toRawUTF8(), text.getNumBytesAsUTF8());

    processor.setStateInformation (block.getData(), (int)block.getSize());
    EXPECT_FLOAT_EQ (value ("mix"), 0.25f);
    // The fixture had moved this parameter away, so the load itself must have brought the default
    // back.
    EXPECT_FLOAT_EQ (value ("slot0_blend"), 1.0f); // missing: default
}

TEST_F (StateChunkTest, PartialAndOutOfRangeChunksFollowTheRules)
{
    // Names a single parameter; each of the others must leave its fixture value and return to its
    // default.
    const auto single = chunkOf ("<Parameters><PARAM id=\"slot3_trim\" value=\"-4.5\"/></Parameters>");
    processor.setStateInformation (single.getData(), (int)single.getSize());

    kestrune::KestruneProcessor defaults;
    for (auto* param : processor.getParameters())
    {
        // The ID is a member of RangedAudioParameter, not of the base class that getParameters
        // returns. The result is used unchecked, so every parameter must be of that type.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        SCOPED_TRACE (ranged->getParameterID());
        if (ranged->getParameterID() == "slot3_trim")
            EXPECT_FLOAT_EQ (value ("slot3_trim"), -4.5f);
        else
            EXPECT_FLOAT_EQ (param->getValue(), param->getDefaultValue());
    }

    // Values outside the range stop at its nearest end: 7.5 becomes 1 for mix and -300 becomes 20
    // for pre_hpf. Unknown ids are passed over without making the chunk refused.
    const auto wild = chunkOf ("<Parameters><PARAM id=\"mix\" value=\"7.5\"/><PARAM id=\"pre_hpf\" value=\"-300\"/>"
                               "<PARAM id=\"no_such_param\" value=\"3\"/><PARAM id=\"slot9_trim\" value=\"3\"/>"
                               "</Parameters>");
    processor.setStateInformation (wild.getData(), (int)wild.getSize());
    EXPECT_FLOAT_EQ (value ("mix"), 1.0f);
    EXPECT_FLOAT_EQ (value ("pre_hpf"), 20.0f);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int)saved.getSize());
    ASSERT_NE (xml, nullptr);
    // The save writes the clamped 1.0, so the 7.5 from the loaded chunk does not survive into the
    // next one.
    EXPECT_DOUBLE_EQ (xml->getChildByAttribute ("id", "mix")->getDoubleAttribute ("value"), 1.0);
}

TEST_F (StateChunkTest, LowerCaseRootIsAcceptedAndSavedCanonically)
{
    // Only the root's name differs in case; the PARAM elements keep their usual spelling.
    const auto lower = chunkOf ("<parameters><PARAM id=\"deharsh\" value=\"0.4\"/></parameters>");
    processor.setStateInformation (lower.getData(), (int)lower.getSize());
    EXPECT_FLOAT_EQ (value ("deharsh"), 0.4f);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int)saved.getSize());
    ASSERT_NE (xml, nullptr);
    // The loaded spelling is not kept: the save writes "Parameters" again, with all 31 children
    // although the chunk held one.
    EXPECT_EQ (xml->getTagName(), "Parameters");
    EXPECT_EQ (xml->getNumChildElements(), 31);
}

} // namespace
