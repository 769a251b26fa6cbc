/*
 * Answers HTTP requests on a loopback port with replies set in advance. One thread accepts
 * connections and gives each a thread of its own, which reads the request head, logs the path,
 * copies the matching reply under the lock and then sends it, drips it or stays silent. For https,
 * a key and a self-signed certificate are made at construction, and the certificate is written to
 * a file for the client to trust. On destruction the accepting thread ends first and the
 * connection threads are joined after it, so no thread outlives the state they share.
 */
#include "LocalHttpServer.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/time.h>

namespace kestrune
{

// The server's TLS context with a fresh key and a self-signed certificate
// for 127.0.0.1, which is also the one authority a check has to trust.
struct LocalHttpServer::Tls
{
    Tls()
    {
        key = EVP_EC_gen ("P-256");
        certificate = X509_new();
        // Versions count from zero: 2 means X.509 v3, the one that allows extensions.
        X509_set_version (certificate, 2);
        ASN1_INTEGER_set (X509_get_serialNumber (certificate), (long)juce::Random::getSystemRandom().nextInt (1 << 30));
        // Valid from an hour ago, which allows for small clock differences, until a day from now.
        X509_gmtime_adj (X509_getm_notBefore (certificate), -3600);
        X509_gmtime_adj (X509_getm_notAfter (certificate), 86400);
        X509_set_pubkey (certificate, key);
        auto* name = X509_get_subject_name (certificate);
        X509_NAME_add_entry_by_txt (name, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*> ("kestrune test server"), -1, -1, 0);
        X509_set_issuer_name (certificate, name);

        X509V3_CTX extensions;
        X509V3_set_ctx_nodb (&extensions);
        X509V3_set_ctx (&extensions, certificate, certificate, nullptr, nullptr, 0);
        // Clients match an address in a URL against the IP entries of the alternative name.
        // CA:TRUE lets the same certificate act as the authority that signed it.
        for (const auto& [nid, value] : {std::pair<int, const char*>{NID_subject_alt_name, "IP:127.0.0.1"},
                                         std::pair<int, const char*>{NID_basic_constraints, "critical,CA:TRUE"}})
        {
            auto* extension = X509V3_EXT_conf_nid (nullptr, &extensions, nid, value);
            // The certificate takes a copy, so the extension is freed here; -1 appends it.
            X509_add_ext (certificate, extension, -1);
            X509_EXTENSION_free (extension);
        }
        // Signing comes last because the signature covers the fields and extensions set above.
        X509_sign (certificate, key, EVP_sha256());

        context = SSL_CTX_new (TLS_server_method());
        SSL_CTX_use_certificate (context, certificate);
        SSL_CTX_use_PrivateKey (context, key);

        // A folder of this process alone: tests run in parallel.
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("kestrune-test-ca-XXXXXX")
                           .getFullPathName()
                           .toStdString();
        // mkdtemp replaces the six X in place, so pattern must be writable and afterwards holds
        // the real folder name.
        if (mkdtemp (pattern.data()) != nullptr)
            folder = juce::File (pattern);
        pem = folder.getChildFile ("ca.pem");
        if (auto* file = std::fopen (pem.getFullPathName().toRawUTF8(), "w"))
        {
            PEM_write_X509 (file, certificate);
            std::fclose (file);
        }
    }

    ~Tls()
    {
        // The context holds its own references to the certificate and the key, so the order of
        // these frees does not matter.
        SSL_CTX_free (context);
        X509_free (certificate);
        EVP_PKEY_free (key);
        folder.deleteRecursively();
    }

    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    SSL_CTX* context = nullptr;
    juce::File folder, pem;
};

namespace
{

juce::String reasonPhrase (int status)
{
    switch (status)
    {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// One accepted connection, read and written in the clear or through TLS.
class Connection
{
public:
    Connection (std::unique_ptr<juce::StreamingSocket> socketToUse, SSL_CTX* context) : socket (std::move (socketToUse))
    {
        // A client that stops talking ends the connection instead of holding a thread.
        const timeval timeout{2, 0};
        setsockopt (socket->getRawSocketHandle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
        setsockopt (socket->getRawSocketHandle(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof (timeout));
        if (context != nullptr)
        {
            ssl = SSL_new (context);
            SSL_set_fd (ssl, socket->getRawSocketHandle());
            // The handshake uses the same socket, so the timeouts set above limit it too. Without
            // a context ready keeps its initial true.
            ready = SSL_accept (ssl) == 1;
        }
    }

    ~Connection()
    {
        if (ssl != nullptr)
        {
            if (ready)
                SSL_shutdown (ssl);
            SSL_free (ssl);
        }
        socket->close();
    }

    bool isReady() const { return ready; }

    int read (char* buffer, int size)
    {
        return ssl != nullptr ? SSL_read (ssl, buffer, size)
                              : (int)recv (socket->getRawSocketHandle(), buffer, (size_t)size, 0);
    }

    // One call may take only part of the data: if 600 of 1000 bytes go out, the next pass sends
    // 400 from data + 600. After a false return, some bytes may already have been sent.
    bool writeAll (const char* data, size_t size)
    {
        for (size_t sent = 0; sent < size;)
        {
            const auto n = ssl != nullptr
                               ? SSL_write (ssl, data + sent, (int)(size - sent))
                               : (int)send (socket->getRawSocketHandle(), data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += (size_t)n;
        }
        return true;
    }

    // Reads up to the blank line that ends the request head; curl sends no body with a GET.
    juce::String readRequestHead()
    {
        juce::MemoryOutputStream head;
        char buffer[1024];
        // The whole head is searched on each pass, so a blank line split over two reads is still
        // found. The limit is checked before reading, so the head can reach 16383 + 1024 = 17407
        // bytes.
        while (head.getDataSize() < 16384 && !head.toString().contains ("\r\n\r\n"))
        {
            const auto n = read (buffer, (int)sizeof (buffer));
            if (n <= 0)
                break;
            head.write (buffer, (size_t)n);
        }
        return head.toString();
    }

private:
    std::unique_ptr<juce::StreamingSocket> socket;
    SSL* ssl = nullptr;
    bool ready = true;
};

} // namespace

LocalHttpServer::LocalHttpServer (Scheme schemeToServe) : juce::Thread ("LocalHttpServer"), scheme (schemeToServe)
{
    // A client that hangs up mid-reply must not end the test process.
    std::signal (SIGPIPE, SIG_IGN);
    if (scheme == Scheme::https)
        tls = std::make_unique<Tls>();
    // Port 0 lets the system choose a free port, so servers in parallel tests do not collide;
    // addressOf() reports the chosen one.
    [[maybe_unused]] const auto listening = listener.createListener (0, "127.0.0.1");
    jassert (listening);
    // Started last, because run() and serve() use the listener and the TLS context without a lock.
    startThread();
}

LocalHttpServer::~LocalHttpServer()
{
    // Silent and dripping replies poll this flag. The accepting thread has to end before the
    // joins, since it is the one that adds to connections.
    stopping = true;
    signalThreadShouldExit();
    stopThread (5000);
    listener.close();
    for (auto& connection : connections)
        connection.join();
}

void LocalHttpServer::setReply (const juce::String& path, Reply reply)
{
    const juce::ScopedLock sl (lock);
    replies[path] = std::move (reply);
}

juce::String LocalHttpServer::addressOf (const juce::String& path) const
{
    return juce::String (scheme == Scheme::https ? "https" : "http") +
           "://127.0.0.1:" + juce::String (listener.getBoundPort()) + path;
}

juce::String LocalHttpServer::certificateFile() const
{
    return tls != nullptr ? tls->pem.getFullPathName() : juce::String();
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
        // Waits in steps of 50 ms so that a request to exit is noticed soon; a timeout or an error
        // just goes round again.
        if (listener.waitUntilReady (true, 50) != 1)
            continue;

        if (auto* client = listener.waitForNextConnection())
            connections.emplace_back ([this, socket = std::unique_ptr<juce::StreamingSocket> (client)]() mutable
                                      { serve (std::move (socket)); });
    }
}

void LocalHttpServer::serve (std::unique_ptr<juce::StreamingSocket> client)
{
    Connection connection (std::move (client), tls != nullptr ? tls->context : nullptr);
    if (!connection.isReady())
        return;

    const auto requestLine = connection.readRequestHead().upToFirstOccurrenceOf ("\r\n", false, false);
    // "GET /a HTTP/1.1" gives "/a". A client that sends nothing is logged with an empty path.
    const auto path = requestLine.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);

    Reply reply;
    {
        // The reply is copied, so the lock is not held while a slow reply is sent.
        const juce::ScopedLock sl (lock);
        requests.add (path);

        if (const auto it = replies.find (path); it != replies.end())
            reply = it->second;
        else
            reply = {404, "text/plain", "not found"};
    }

    // Sleeps in steps of 5 ms so that the destructor is not held up, and returns false once the
    // server is stopping.
    const auto waitUnlessStopping = [this] (int ms)
    {
        for (auto until = juce::Time::getMillisecondCounter() + (juce::uint32)ms;
             !stopping && juce::Time::getMillisecondCounter() < until;)
            juce::Thread::sleep (5);
        return !stopping;
    };

    if (reply.silent)
    {
        while (waitUnlessStopping (100))
        {
        }
        return;
    }

    // Converted first, because Content-Length counts UTF-8 bytes and not characters.
    const auto body = reply.body.toStdString();
    auto head = "HTTP/1.1 " + juce::String (reply.status) + " " + reasonPhrase (reply.status) +
                "\r\nContent-Type: " + reply.contentType +
                "\r\nContent-Length: " + juce::String ((juce::int64)body.size()) + "\r\nConnection: close\r\n";
    if (reply.location.isNotEmpty())
        head << "Location: " << reply.location << "\r\n";
    const auto headBytes = (head + "\r\n").toStdString();
    if (!connection.writeAll (headBytes.data(), headBytes.size()))
        return;

    if (reply.dripBytesPerSecond <= 0)
    {
        connection.writeAll (body.data(), body.size());
        return;
    }

    // At 4 bytes a second the pause before each byte is 1000 / 4 = 250 ms. The division is whole,
    // so rates above 1000 give no pause.
    for (size_t i = 0; i < body.size() && waitUnlessStopping (1000 / reply.dripBytesPerSecond); ++i)
        if (!connection.writeAll (body.data() + i, 1))
            return;
}

LocalHttpServer::RefusingAddress::RefusingAddress()
{
    // The port stays bound while this object lives, so no other server can take it and start
    // answering.
    [[maybe_unused]] const auto bound = socket.bindToPort (0, "127.0.0.1");
    jassert (bound);
}

juce::String LocalHttpServer::RefusingAddress::address() const
{
    return "https://127.0.0.1:" + juce::String (socket.getBoundPort()) + "/latest.json";
}

} // namespace kestrune
