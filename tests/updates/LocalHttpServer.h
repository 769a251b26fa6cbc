#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <vector>

namespace kestrune
{

/** A small HTTP/1.1 server on 127.0.0.1 for the update tests. It runs on its
    own thread from construction to destruction and answers each path with a
    fixed reply; a "silent" path accepts the connection and never answers. */
class LocalHttpServer : private juce::Thread
{
public:
    struct Reply
    {
        int status = 200;
        juce::String contentType{"application/json"};
        juce::String body;
        bool silent = false;
    };

    LocalHttpServer();
    ~LocalHttpServer() override;

    /** Call before the first request reaches the path. */
    void setReply (const juce::String& path, Reply reply);

    /** "http://127.0.0.1:<port>" followed by the path. */
    juce::String addressOf (const juce::String& path) const;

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

private:
    void run() override;
    void serve (std::unique_ptr<juce::StreamingSocket> client);

    juce::StreamingSocket listener;
    mutable juce::CriticalSection lock;
    std::map<juce::String, Reply> replies;
    juce::StringArray requests;
    std::vector<std::unique_ptr<juce::StreamingSocket>> heldOpen;
};

} // namespace kestrune
