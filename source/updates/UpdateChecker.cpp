#include "updates/UpdateChecker.h"

#include "core/BuildInfo.h"
#include "updates/CurlLibrary.h"

#include <juce_events/juce_events.h>

namespace kestrune
{

const char* const UpdateChecker::kPrimaryUpdateUrl = KESTRUNE_PRIMARY_UPDATE_URL;
const char* const UpdateChecker::kFallbackUpdateUrl = KESTRUNE_FALLBACK_UPDATE_URL;

namespace
{

// The document needs two levels ({"mac": {"url": ...}}); JUCE's parser recurses
// once per level, so a deeper document is refused before it can exhaust the stack.
constexpr int kMaxNesting = 32;

// JUCE's parser gathers the digits of a number in a 64-bit integer before it
// looks at them; a longer run would overflow it.
constexpr int kMaxDigitRun = 18;

const juce::String kCouldNotConnect{"Could not connect"};
const juce::String kInvalidResponse{"Invalid response"};

// Set and read on the message thread only; a check copies it before its thread starts.
std::optional<UpdateChecker::Endpoints>& testEndpoints()
{
    static std::optional<UpdateChecker::Endpoints> endpoints;
    return endpoints;
}

UpdateChecker::Endpoints currentEndpoints()
{
    if (const auto& overridden = testEndpoints())
        return *overridden;

    return {UpdateChecker::kPrimaryUpdateUrl, UpdateChecker::kFallbackUpdateUrl, UpdateChecker::kAddressDeadlineMs, {}};
}

// Scans the text the way JUCE's JSON parser tokenises it (strings in double or
// single quotes, a backslash escaping the next character), so that no bracket
// the parser would descend into goes uncounted.
bool isWithinParserLimits (const juce::String& text)
{
    if (text.getNumBytesAsUTF8() > (size_t)UpdateChecker::kMaxDocumentBytes)
        return false;

    int depth = 0;
    int digitRun = 0;
    juce::juce_wchar quote = 0;

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (quote != 0)
        {
            if (c == '\\')
            {
                if (p.isEmpty())
                    break;

                ++p;
            }
            else if (c == quote)
            {
                quote = 0;
            }

            continue;
        }

        digitRun = juce::CharacterFunctions::isDigit (c) ? digitRun + 1 : 0;

        if (digitRun > kMaxDigitRun)
            return false;

        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > kMaxNesting)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }

    return true;
}

// A download address is kept only when it is an https address written in a
// URL's own characters (RFC 3986); the browser opener receives it as one
// argument, with no shell in between.
bool isOpenableHttpsAddress (const juce::String& address)
{
    if (!address.startsWith ("https://") || address.length() <= 8)
        return false;

    return address.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                 "-._~:/?#[]@!$&'()*+,;=%");
}

// Collects an answer's body, refusing to grow past the document limit (the
// transfer then ends with a write error).
struct Body
{
    juce::MemoryBlock bytes;
    bool tooLong = false;

    static size_t append (char* data, size_t size, size_t count, void* user)
    {
        auto& body = *static_cast<Body*> (user);
        const auto n = size * count;
        if (body.bytes.getSize() + n > (size_t)UpdateChecker::kMaxDocumentBytes)
        {
            body.tooLong = true;
            return 0;
        }
        body.bytes.append (data, n);
        return n;
    }
};

// The text of an answer with status 200, or nothing when the address gave none.
// Only https is spoken, on every redirect too (a hop to http ends the transfer
// before it connects), and the whole exchange has one deadline, so a server
// that drips its answer cannot hold the check. An answer too long or not in
// UTF-8 comes back as empty text, which parse rejects like any other answer
// that is not an update document.
std::optional<juce::String> fetchDocument (const juce::String& address, const UpdateChecker::Endpoints& endpoints)
{
    if (!address.startsWith ("https://"))
        return std::nullopt;

    const auto* lib = CurlLibrary::get();
    if (lib == nullptr)
        return std::nullopt;

    const std::unique_ptr<CURL, void (*) (CURL*)> curl (lib->easyInit(), lib->easyCleanup);
    if (curl == nullptr)
        return std::nullopt;

    Body body;
    auto* handle = curl.get();
    const auto url = address.toStdString();
    const auto authorities = endpoints.certificateAuthorities.toStdString();
    lib->easySetopt (handle, CURLOPT_URL, url.c_str());
    lib->easySetopt (handle, CURLOPT_PROTOCOLS_STR, "https");
    lib->easySetopt (handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    lib->easySetopt (handle, CURLOPT_FOLLOWLOCATION, 1L);
    lib->easySetopt (handle, CURLOPT_MAXREDIRS, 5L);
    lib->easySetopt (handle, CURLOPT_TIMEOUT_MS, (long)endpoints.deadlineMs);
    lib->easySetopt (handle, CURLOPT_NOSIGNAL, 1L);
    lib->easySetopt (handle, CURLOPT_WRITEFUNCTION, &Body::append);
    lib->easySetopt (handle, CURLOPT_WRITEDATA, &body);
    if (!authorities.empty())
        lib->easySetopt (handle, CURLOPT_CAINFO, authorities.c_str());

    const auto outcome = lib->easyPerform (handle);
    long status = 0;
    lib->easyGetinfo (handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200)
        return std::nullopt;
    if (body.tooLong)
        return juce::String();
    if (outcome != CURLE_OK)
        return std::nullopt;

    const auto size = body.bytes.getSize();
    if (!juce::CharPointer_UTF8::isValidString (static_cast<const char*> (body.bytes.getData()), (int)size))
        return juce::String();

    return juce::String::fromUTF8 (static_cast<const char*> (body.bytes.getData()), (int)size);
}

UpdateChecker::Result runCheck (const UpdateChecker::Endpoints& endpoints)
{
    UpdateChecker::Result result;
    result.error = kCouldNotConnect;

    if (auto document = fetchDocument (endpoints.primary, endpoints))
    {
        result = UpdateChecker::parse (*document, kBuildNumber, true);

        if (result.error.isEmpty())
            return result;
    }

    if (auto document = fetchDocument (endpoints.fallback, endpoints))
        result = UpdateChecker::parse (*document, kBuildNumber, true);

    return result;
}

} // namespace

void UpdateChecker::checkAsync (std::function<void (Result)> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (callback != nullptr);

    const auto launched = juce::Thread::launch (
        [callback, endpoints = currentEndpoints()]() mutable
        {
            juce::MessageManager::callAsync ([callback = std::move (callback), result = runCheck (endpoints)]
                                             { callback (result); });
        });

    // Without a thread there is no network either; the caller still hears back once.
    if (!launched)
    {
        Result result;
        result.error = kCouldNotConnect;
        juce::MessageManager::callAsync ([callback = std::move (callback), result] { callback (result); });
    }
}

UpdateChecker::Result UpdateChecker::parse (const juce::String& json, int currentBuild, bool)
{
    Result result;

    const auto document = isWithinParserLimits (json) ? juce::JSON::parse (json) : juce::var();
    const auto& build = document["build"];

    if (!document.isObject() || !build.isInt())
    {
        result.error = kInvalidResponse;
        return result;
    }

    result.build = static_cast<int> (build);

    const auto url = document["mac"]["url"].toString();

    if (isOpenableHttpsAddress (url))
        result.url = url;

    result.available = result.build > currentBuild && result.url.isNotEmpty();
    return result;
}

UpdateChecker::ScopedTestEndpoints::ScopedTestEndpoints (Endpoints endpoints) : previous (testEndpoints())
{
    JUCE_ASSERT_MESSAGE_THREAD
    testEndpoints() = std::move (endpoints);
}

UpdateChecker::ScopedTestEndpoints::~ScopedTestEndpoints()
{
    JUCE_ASSERT_MESSAGE_THREAD
    testEndpoints() = previous;
}

} // namespace kestrune
