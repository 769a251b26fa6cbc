#include "LocalHttpServer.h"

namespace kestrune
{

namespace
{

juce::String reasonPhrase (int status)
{
    switch (status)
    {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Reads up to the blank line that ends the request head; curl sends no body with a GET.
juce::String readRequestHead (juce::StreamingSocket& client)
{
    juce::MemoryOutputStream head;
    char buffer[1024];

    while (head.getDataSize() < 16384)
    {
        if (client.waitUntilReady (true, 2000) != 1)
            break;

        const auto n = client.read (buffer, (int)sizeof (buffer), false);

        if (n <= 0)
            break;

        head.write (buffer, (size_t)n);

        if (head.toString().contains ("\r\n\r\n"))
            break;
    }

    return head.toString();
}

} // namespace

LocalHttpServer::LocalHttpServer() : juce::Thread ("LocalHttpServer")
{
    [[maybe_unused]] const auto listening = listener.createListener (0, "127.0.0.1");
    jassert (listening);
    startThread();
}

LocalHttpServer::~LocalHttpServer()
{
    signalThreadShouldExit();
    stopThread (5000);
    listener.close();

    const juce::ScopedLock sl (lock);
    for (auto& socket : heldOpen)
        socket->close();
}

void LocalHttpServer::setReply (const juce::String& path, Reply reply)
{
    const juce::ScopedLock sl (lock);
    replies[path] = std::move (reply);
}

juce::String LocalHttpServer::addressOf (const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + path;
}

juce::StringArray LocalHttpServer::requestedPaths() const
{
    const juce::ScopedLock sl (lock);
    return requests;
}

void LocalHttpServer::run()
{
    while (!threadShouldExit())
    {
        if (listener.waitUntilReady (true, 50) != 1)
            continue;

        if (auto* client = listener.waitForNextConnection())
            serve (std::unique_ptr<juce::StreamingSocket> (client));
    }
}

void LocalHttpServer::serve (std::unique_ptr<juce::StreamingSocket> client)
{
    const auto requestLine = readRequestHead (*client).upToFirstOccurrenceOf ("\r\n", false, false);
    const auto path = requestLine.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);

    Reply reply;
    {
        const juce::ScopedLock sl (lock);
        requests.add (path);

        if (const auto it = replies.find (path); it != replies.end())
            reply = it->second;
        else
            reply = {404, "text/plain", "not found", false};

        if (reply.silent)
        {
            heldOpen.push_back (std::move (client));
            return;
        }
    }

    const auto bodyBytes = reply.body.toStdString();
    const auto head = "HTTP/1.1 " + juce::String (reply.status) + " " + reasonPhrase (reply.status) +
                      "\r\nContent-Type: " + reply.contentType +
                      "\r\nContent-Length: " + juce::String ((juce::int64)bodyBytes.size()) +
                      "\r\nConnection: close\r\n\r\n";
    const auto message = head.toStdString() + bodyBytes;

    for (size_t sent = 0; sent < message.size();)
    {
        const auto n = client->write (message.data() + sent, (int)(message.size() - sent));

        if (n <= 0)
            break;

        sent += (size_t)n;
    }

    client->close();
}

LocalHttpServer::RefusingAddress::RefusingAddress()
{
    [[maybe_unused]] const auto bound = socket.bindToPort (0, "127.0.0.1");
    jassert (bound);
}

juce::String LocalHttpServer::RefusingAddress::address() const
{
    return "http://127.0.0.1:" + juce::String (socket.getBoundPort()) + "/latest.json";
}

} // namespace kestrune
