#include "core/StateChunk.h"

#include "core/UntrustedXml.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace kestrune
{

namespace
{
// A state value as a decimal number (sign, digits with an optional point,
// an optional exponent; spaces around it allowed), or nothing for any other
// text: empty, words, hexadecimal, "inf", "nan". JUCE's own conversion reads
// such text as 0 or as its leading digits.
std::optional<float> numberIn (const juce::String& text)
{
    const auto trimmed = text.trim();
    auto p = trimmed.getCharPointer();
    const auto digits = [&p]
    {
        int n = 0;
        for (; juce::CharacterFunctions::isDigit (*p); ++p)
            ++n;
        return n;
    };

    if (*p == '+' || *p == '-')
        ++p;
    int mantissaDigits = digits();
    if (*p == '.')
    {
        ++p;
        mantissaDigits += digits();
    }
    if (mantissaDigits == 0)
        return std::nullopt;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (digits() == 0)
            return std::nullopt;
    }
    if (!p.isEmpty())
        return std::nullopt;
    return (float)trimmed.getDoubleValue();
}
} // namespace

std::unique_ptr<juce::XmlElement> StateChunk::read (const void* data, int sizeInBytes)
{
    // The layout getXmlFromBinary reads: the magic number, a length, then
    // the text, of which the smaller of that length and the rest is read.
    constexpr uint32_t magic = 0x21324356; // "VC2!"
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > kMaxBytes)
        return nullptr;
    const auto* bytes = static_cast<const char*> (data);
    const auto claimed = (int)juce::ByteOrder::littleEndianInt (bytes + 4);
    if (juce::ByteOrder::littleEndianInt (bytes) != magic || claimed <= 0)
        return nullptr;

    // JUCE's text ends at the first zero byte (the one that closes a chunk
    // written by copyXmlToBinary, when the length counts it).
    const auto* text = bytes + 8;
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, (size_t)std::min (claimed, sizeInBytes - 8)));
    const auto length = zero != nullptr ? (size_t)(zero - text) : (size_t)std::min (claimed, sizeInBytes - 8);

    if (!UntrustedXml::isValidUtf8 (text, length) || !UntrustedXml::hasPlainShape (text, length, kMaxDepth))
        return nullptr;

    auto xml = juce::parseXML (juce::String::fromUTF8 (text, (int)length));
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase ("Parameters"))
        return nullptr;
    return xml;
}

juce::ValueTree StateChunk::sanitise (const juce::XmlElement& xml, juce::AudioProcessorValueTreeState& state)
{
    juce::ValueTree loaded (state.state.getType());
    for (const auto& current : state.state)
        if (auto* ranged = state.getParameter (current.getProperty ("id").toString()))
        {
            const auto& id = ranged->getParameterID();
            float value = ranged->convertFrom0to1 (ranged->getDefaultValue());
            for (auto* element : xml.getChildWithTagNameIterator ("PARAM"))
                if (element->getStringAttribute ("id") == id)
                {
                    if (const auto stored = numberIn (element->getStringAttribute ("value")))
                        value = ranged->convertFrom0to1 (ranged->convertTo0to1 (*stored));
                    break;
                }

            juce::ValueTree child ("PARAM");
            child.setProperty ("id", id, nullptr);
            child.setProperty ("value", (double)value, nullptr);
            loaded.appendChild (child, nullptr);
        }
    return loaded;
}

} // namespace kestrune
