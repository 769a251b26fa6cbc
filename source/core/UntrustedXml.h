#pragma once

#include <cstddef>

namespace kestrune
{

// Checks on XML text from outside (a host's state chunk, the stand-alone
// app's settings file) that run before JUCE's parser sees it. The parser
// recurses once per element level, so deep nesting overflows the stack; it
// reads the local file a DTD names; it never returns from some processing
// instructions; and it reads past the end of text that is not UTF-8. Both
// checks are single passes with no recursion and no allocation.
class UntrustedXml
{
public:
    // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF,
    // no truncated sequence at the end, and no zero byte.
    static bool isValidUtf8 (const char* text, size_t numBytes) noexcept;

    // True when the text holds at most one XML declaration, at its start,
    // no other processing instruction, no DTD or other markup declaration
    // (comments and CDATA sections are allowed), no '<' inside a tag, and no
    // element nested more than maxDepth levels deep. Text that this says yes
    // to may still be malformed XML; it only cannot make the parser misbehave.
    static bool hasPlainShape (const char* text, size_t numBytes, int maxDepth) noexcept;
};

} // namespace kestrune
