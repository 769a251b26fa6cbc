/*
 * Decides whether a settings file is fit for JUCE's properties reader and moves an unfit one aside
 * under a new name. The checks run from the outside in: file type and size, raw bytes, markup
 * shape, then the saved state and audio set-up inside, so each stage relies on the ones before it.
 * A problem is a phrase that completes a sentence about the file, and an empty string means there
 * is none. The check has to run before anything loads the settings.
 */
#include "app/SettingsFileCheck.h"

#include "core/KestruneProcessor.h"
#include "core/UntrustedXml.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune
{

namespace
{
// The wrapper's Base64 form of the processor state: "<byte count>.<digits>"
// in MemoryBlock's own alphabet, six bits a digit, exactly as many digits as
// the byte count needs.
juce::String problemWithStateValue (const juce::String& value)
{
    // Without a dot the index is -1, and with nothing before it 0; both are refused below. At most
    // eight digits keeps the count far inside the 64-bit conversion.
    const auto dot = value.indexOfChar ('.');
    const auto count = value.substring (0, dot);
    if (dot <= 0 || dot > 8 || !count.containsOnly ("0123456789"))
        return "its saved state has no valid length";
    const auto bytes = count.getLargeIntValue();
    if (bytes <= 0 || bytes > KestruneProcessor::kMaxStateBytes)
        return "its saved state has an impossible length";
    const auto digits = value.substring (dot + 1);
    // Bits are rounded up to whole digits: 3 bytes are 24 bits and need (24 + 5) / 6 = 4 digits, 4
    // bytes are 32 bits and need 6.
    if (digits.length() != (int)((bytes * 8 + 5) / 6) ||
        !digits.containsOnly (".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"))
        return "its saved state is not complete Base64";

    // Well-formed digits may still encode something else, so the decoded bytes also have to be
    // accepted by the processor's own state reader.
    juce::MemoryBlock chunk;
    if (!chunk.fromBase64Encoding (value) || chunk.getSize() != (size_t)bytes ||
        KestruneProcessor::readStateChunk (chunk.getData(), (int)chunk.getSize()) == nullptr)
        return "its saved state is not a kestrune state";
    return {};
}

// Text that the wrapper hands to JUCE's XML parser again (the audio set-up).
bool isPlainXmlText (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    const auto length = std::strlen (utf8);
    // The check of the whole file does not cover this text: markup escaped inside an attribute is
    // plain characters there and turns into real tags once the value is decoded.
    return UntrustedXml::isValidUtf8 (utf8, length) &&
           UntrustedXml::hasPlainShape (utf8, length, SettingsFileCheck::kMaxDepth);
}
} // namespace

juce::String SettingsFileCheck::problemWith (const juce::File& settings)
{
    const auto path = settings.getFullPathName();
    struct stat info
    {
    };
    // A missing file is no problem, as there is simply nothing to load; any other failure of stat
    // is.
    if (::stat (path.toRawUTF8(), &info) != 0)
        return errno == ENOENT ? juce::String() : "it cannot be read";
    // stat follows symbolic links, so a link to a regular file passes, while directories, pipes
    // and devices stop here.
    if (!S_ISREG (info.st_mode))
        return "it is not a regular file";
    if (info.st_size > kMaxFileBytes)
        return "it is larger than a settings file can be";

    // Read through one descriptor, at most one byte past the bound.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return "it cannot be read";
    // The extra byte tells a file of exactly kMaxFileBytes, which is accepted, from a longer one.
    juce::MemoryBlock data ((size_t)kMaxFileBytes + 1);
    size_t size = 0;
    bool failed = false;
    while (size < data.getSize())
    {
        const auto n = ::read (fd, static_cast<char*> (data.getData()) + size, data.getSize() - size);
        if (n < 0 && errno == EINTR)
            continue;
        // Reached only after an interrupted read has been retried, so a negative count is a real
        // error and zero is the end of the file.
        failed = n < 0;
        if (n <= 0)
            break;
        size += (size_t)n;
    }
    ::close (fd);
    if (failed)
        return "it cannot be read";
    // Checked again on the bytes actually read, because the file may have grown since stat.
    if (size > (size_t)kMaxFileBytes)
        return "it is larger than a settings file can be";

    const auto* text = static_cast<const char*> (data.getData());
    // PropertiesFile tries its binary forms first; the app writes only XML.
    if (size >= 4 && (std::memcmp (text, "PROP", 4) == 0 || std::memcmp (text, "CPRP", 4) == 0))
        return "it is in a binary form that kestrune does not write";
    if (!UntrustedXml::isValidUtf8 (text, size))
        return "it is not valid UTF-8 text";
    if (!UntrustedXml::hasPlainShape (text, size, kMaxDepth))
        return "it holds markup that a settings file never has";

    // Parsed only after the encoding and nesting depth have passed, so the parser does not meet
    // input that those checks refuse.
    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, (int)size));
    if (xml == nullptr || !xml->hasTagName ("PROPERTIES"))
        return "it is not a settings file";

    for (const auto* value : xml->getChildWithTagNameIterator ("VALUE"))
    {
        const auto name = value->getStringAttribute ("name");
        // The text PropertiesFile keeps for this key.
        const auto* first = value->getFirstChildElement();
        // A value is stored either as a child element, written back here as one line of XML, or as
        // the val attribute; the checks below need the same string either way.
        const auto stored = first != nullptr
                                ? first->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                : value->getStringAttribute ("val");
        if (name == "filterState")
        {
            if (const auto problem = problemWithStateValue (stored); problem.isNotEmpty())
                return problem;
        }
        else if (name == "audioSetup" && !isPlainXmlText (stored))
            return "its audio set-up is not plain XML";
    }
    return {};
}

SettingsFileCheck::Outcome SettingsFileCheck::checkAndSetAside (const juce::File& settings)
{
    Outcome outcome;
    outcome.problem = problemWith (settings);
    if (outcome.problem.isEmpty())
        return outcome;

    // Never over another file: renameat2 refuses a name that exists.
    const auto stem = settings.getFileName() + ".damaged-" + juce::Time::getCurrentTime().formatted ("%Y-%m-%d-%H%M%S");
    for (int attempt = 1; attempt < 100; ++attempt)
    {
        // The first try uses the plain stem, later ones add "-2" up to "-99", so files set aside
        // within the same second get different names.
        const auto target = settings.getSiblingFile (attempt == 1 ? stem : stem + "-" + juce::String (attempt));
        if (::renameat2 (AT_FDCWD, settings.getFullPathName().toRawUTF8(), AT_FDCWD,
                         target.getFullPathName().toRawUTF8(), RENAME_NOREPLACE) == 0)
        {
            outcome.keptAs = target;
            break;
        }
        // Only a taken name is worth another try; any other error ends the loop with keptAs unset,
        // which tells the caller that the file is still in place.
        if (errno != EEXIST)
            break;
    }
    return outcome;
}

} // namespace kestrune
