#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace kestrune
{

/** A small HTTP/1.1 server on 127.0.0.1 for the update tests, over TLS by
    default (a certificate for 127.0.0.1 made for this server alone, which a
    check trusts through the file certificateFile() names) or over plain
    HTTP. It accepts connections on its own thread from construction to
    destruction, serves each on a thread of its own, and answers each path
    with a fixed reply: a body, a redirect, a body dripped a few bytes a
    second, or no answer at all. */
class LocalHttpServer : private juce::Thread
{
public:
    enum class Scheme
    {
        https,
        http
    };

    struct Reply
    {
        Reply (int statusToSend = 200, juce::String type = "application/json", juce::String bodyToSend = {},
               bool neverAnswer = false, juce::String redirectTo = {}, int bytesPerSecond = 0) :
            status (statusToSend),
            contentType (std::move (type)), body (std::move (bodyToSend)), silent (neverAnswer),
            location (std::move (redirectTo)), dripBytesPerSecond (bytesPerSecond)
        {
        }

        int status;
        juce::String contentType;
        juce::String body;
        bool silent;            // reads the request and never answers
        juce::String location;  // a Location header, for redirects
        int dripBytesPerSecond; // sends the body this slowly when not 0
    };

    explicit LocalHttpServer (Scheme scheme = Scheme::https);
    ~LocalHttpServer() override;

    /** Call before the first request reaches the path. */
    void setReply (const juce::String& path, Reply reply);

    /** "https://127.0.0.1:<port>" (or http) followed by the path. */
    juce::String addressOf (const juce::String& path) const;

    /** The PEM file of the certificate this server presents; empty for HTTP. */
    juce::String certificateFile() const;

    /** The paths requested so far, in order of arrival. */
    juce::StringArray requestedPaths() const;

    /** An address on 127.0.0.1 that refuses every connection: the port is bound
        by this process but nothing listens on it. */
    class RefusingAddress
    {
    public:
        RefusingAddress();
        juce::String address() const;

    private:
        juce::StreamingSocket socket;
    };

    struct Tls;

private:
    void run() override;
    void serve (std::unique_ptr<juce::StreamingSocket> client);

    const Scheme scheme;
    std::unique_ptr<Tls> tls;
    juce::StreamingSocket listener;
    mutable juce::CriticalSection lock;
    std::map<juce::String, Reply> replies;
    juce::StringArray requests;
    std::vector<std::thread> connections;
    std::atomic<bool> stopping{false};
};

} // namespace kestrune
