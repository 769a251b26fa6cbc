#include "core/UntrustedXml.h"

#include <cstdint>
#include <cstring>

namespace kestrune
{

namespace
{
constexpr size_t kNotFound = ~(size_t)0;

bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool startsWithAt (const char* text, size_t numBytes, size_t at, const char* prefix) noexcept
{
    const auto length = std::strlen (prefix);
    return at <= numBytes && numBytes - at >= length && std::memcmp (text + at, prefix, length) == 0;
}

// The index of the first occurrence of needle at or after from.
size_t find (const char* text, size_t numBytes, size_t from, const char* needle) noexcept
{
    const auto length = std::strlen (needle);
    for (size_t i = from; i + length <= numBytes; ++i)
        if (std::memcmp (text + i, needle, length) == 0)
            return i;
    return kNotFound;
}
} // namespace

bool UntrustedXml::isValidUtf8 (const char* text, size_t numBytes) noexcept
{
    const auto* bytes = reinterpret_cast<const uint8_t*> (text);
    for (size_t i = 0; i < numBytes;)
    {
        const auto lead = bytes[i];
        if (lead == 0)
            return false;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // Sequence length and the smallest code point it may carry, so that
        // overlong forms are refused.
        size_t length = 0;
        uint32_t codePoint = 0, smallest = 0;
        if ((lead & 0xe0) == 0xc0)
            length = 2, codePoint = lead & 0x1fu, smallest = 0x80;
        else if ((lead & 0xf0) == 0xe0)
            length = 3, codePoint = lead & 0x0fu, smallest = 0x800;
        else if ((lead & 0xf8) == 0xf0)
            length = 4, codePoint = lead & 0x07u, smallest = 0x10000;
        else
            return false;

        if (numBytes - i < length)
            return false;
        for (size_t k = 1; k < length; ++k)
        {
            const auto next = bytes[i + k];
            if ((next & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3fu);
        }
        if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

bool UntrustedXml::hasPlainShape (const char* text, size_t numBytes, int maxDepth) noexcept
{
    size_t i = 0;
    while (i < numBytes && isSpace (text[i]))
        ++i;

    // The one declaration, "<?xml" then a space or the "?>" that ends it.
    if (startsWithAt (text, numBytes, i, "<?xml") && numBytes - i > 5 && (isSpace (text[i + 5]) || text[i + 5] == '?'))
    {
        const auto end = find (text, numBytes, i + 5, "?>");
        if (end == kNotFound)
            return false;
        i = end + 2;
    }

    // Every element starts at a '<' followed by neither '/', '!' nor '?', and
    // the parser reaches each such '<' only outside tags and attribute values,
    // where it is refused here; so counting them as openings and the "</" and
    // "/>" as closings follows the parser's recursion exactly, or overstates it.
    int depth = 0;
    while (i < numBytes)
    {
        const auto* next = static_cast<const char*> (std::memchr (text + i, '<', numBytes - i));
        if (next == nullptr)
            break;
        i = (size_t)(next - text);

        if (startsWithAt (text, numBytes, i, "<!--") || startsWithAt (text, numBytes, i, "<![CDATA["))
        {
            const bool comment = text[i + 2] == '-';
            const auto end = find (text, numBytes, i + (comment ? 4 : 9), comment ? "-->" : "]]>");
            if (end == kNotFound)
                return false;
            i = end + 3;
            continue;
        }

        if (i + 1 >= numBytes)
            return false;
        const auto kind = text[i + 1];
        if (kind == '!' || kind == '?' || isSpace (kind))
            return false;

        if (kind == '/')
        {
            const auto end = find (text, numBytes, i + 2, ">");
            if (--depth < 0 || end == kNotFound)
                return false;
            i = end + 1;
            continue;
        }

        if (++depth > maxDepth)
            return false;

        char quote = 0;
        size_t j = i + 1;
        for (; j < numBytes; ++j)
        {
            const auto c = text[j];
            if (c == '<')
                return false;
            if (quote != 0)
                quote = c == quote ? 0 : quote;
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                break;
        }
        if (j >= numBytes)
            return false;
        if (text[j - 1] == '/')
            --depth;
        i = j + 1;
    }
    return true;
}

} // namespace kestrune
