#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace kestrune
{

/** Asks the published update document whether a newer build exists.

    A check runs on its own detached thread and reports back on the message
    thread; nothing is cached or remembered between checks. The document comes
    from the network and is treated as untrusted: it is fetched over https
    only, every redirect included, within one deadline per address; its size
    and nesting are bounded before it is parsed, only an https address is
    taken from it, and nothing of it is logged or run.
*/
class UpdateChecker
{
public:
    struct Result
    {
        bool available = false; // a newer build with an https download address
        int build = 0;          // the document's build number, 0 when none was read
        juce::String url;       // the download address, only if it begins with "https://"
        juce::String error;     // empty, "Could not connect" or "Invalid response"
    };

    /** Build-time addresses of the update document (see README.md). */
    static const char* const kPrimaryUpdateUrl;
    static const char* const kFallbackUpdateUrl;

    /** How long one address may take from the first connection attempt to
        the last byte of its answer, redirects included. */
    static constexpr int kAddressDeadlineMs = 10000;

    /** Largest update document read from an answer; a longer one is rejected. */
    static constexpr int kMaxDocumentBytes = 64 * 1024;

    /** Starts a check and returns at once. Call on the message thread; the
        callback is called there exactly once with the outcome. */
    static void checkAsync (std::function<void (Result)> callback);

    /** Turns the text of an update document into a result. The flag is
        reserved for the document format's future use and changes nothing. */
    static Result parse (const juce::String& json, int currentBuild, bool reserved);

    /** Where checks look, how long each address may take, and which
        certificate authorities they trust (a PEM file; empty: the system's). */
    struct Endpoints
    {
        juce::String primary;
        juce::String fallback;
        int deadlineMs = kAddressDeadlineMs;
        juce::String certificateAuthorities;
    };

    /** For tests only: while one of these lives, checks started on the message
        thread use its endpoints instead of the shipped ones, so that a test can
        point them at a server of its own on 127.0.0.1. */
    class ScopedTestEndpoints
    {
    public:
        explicit ScopedTestEndpoints (Endpoints endpoints);
        ~ScopedTestEndpoints();

        ScopedTestEndpoints (const ScopedTestEndpoints&) = delete;
        ScopedTestEndpoints& operator= (const ScopedTestEndpoints&) = delete;

    private:
        std::optional<Endpoints> previous;
    };
};

} // namespace kestrune
