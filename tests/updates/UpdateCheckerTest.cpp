/*
 * Checks how an update document is judged, how the two update addresses are asked in turn, and how
 * a download address is handed to the desktop's opener. The parse tests are pure table checks. The
 * network tests pass their addresses to runCheck, which installs them, starts one check and pumps
 * the message queue until the result has come and the callback has been released. Replies come
 * from servers inside the test process, whose log of requested paths shows which address was asked
 * and in what order. The launcher test puts its own xdg-open first on PATH, so PATH and the
 * working folder must be put back at its end.
 */
#include "LocalHttpServer.h"
#include "editor/DesktopSession.h"

#include "core/BuildInfo.h"
#include "updates/BrowserLauncher.h"
#include "updates/UpdateChecker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace kestrune
{
namespace
{

using Result = UpdateChecker::Result;

// Both texts are compared exactly, so a change of wording in the checker has to be made here too.
const juce::String kInvalid{"Invalid response"};
const juce::String kNoConnection{"Could not connect"};

juce::String repeated (const char* text, int times)
{
    return juce::String::repeatedString (text, times);
}

// One document and the Result it must give. The Result values are listed in the order available,
// build, url, error.
struct ParseCase
{
    const char* name;
    juce::String json;
    Result expected;
};

std::vector<ParseCase> parseCases()
{
    // Shared by the rows that expect the address back, so input and expected value cannot drift
    // apart.
    const juce::String https{"https://downloads.example.com/kestrune-162.dmg"};
    const auto valid162 = R"({"build": 162, "mac": {"url": ")" + https + R"("}})";

    // Two kinds of refusal are kept apart. A document whose build cannot be read gives build 0 and
    // the invalid error, while a readable build with an unusable address keeps its number, has an
    // empty url and no error, and is not available even when newer. 4294967458 is 2^32 + 162, so a
    // parser that cut it to 32 bits would see 162 and offer an update. The nesting row has 31
    // arrays inside the outer object, 32 levels in all. The j in R"j( is needed where the text
    // itself contains a bracket followed by a quote.
    return {
        {"newer build with https address", valid162, {true, 162, https, {}}},
        {"same build", R"({"build": 161, "mac": {"url": ")" + https + R"("}})", {false, 161, https, {}}},
        {"older build", R"({"build": 7, "mac": {"url": ")" + https + R"("}})", {false, 7, https, {}}},
        {"build as a string", R"({"build": "162", "mac": {"url": ")" + https + R"("}})", {false, 0, {}, kInvalid}},
        {"decimal build", R"({"build": 162.0, "mac": {"url": ")" + https + R"("}})", {false, 0, {}, kInvalid}},
        {"build beyond 32 bits",
         R"({"build": 4294967458, "mac": {"url": ")" + https + R"("}})",
         {false, 0, {}, kInvalid}},
        {"build of thirty digits", R"({"build": 162162162162162162162162162162})", {false, 0, {}, kInvalid}},
        {"missing build", R"({"mac": {"url": ")" + https + R"("}})", {false, 0, {}, kInvalid}},
        {"plain http address",
         R"({"build": 200, "mac": {"url": "http://downloads.example.com/k.dmg"}})",
         {false, 200, {}, {}}},
        {"scheme in capitals",
         R"({"build": 200, "mac": {"url": "HTTPS://downloads.example.com/k.dmg"}})",
         {false, 200, {}, {}}},
        {"file address", R"({"build": 200, "mac": {"url": "file:///bin/sh"}})", {false, 200, {}, {}}},
        {"bare scheme", R"({"build": 200, "mac": {"url": "https://"}})", {false, 200, {}, {}}},
        {"shell expansion in address: only text, kept",
         R"j({"build": 200, "mac": {"url": "https://x.example.com/$(id)"}})j",
         {true, 200, "https://x.example.com/$(id)", {}}},
        {"quote in address",
         R"j({"build": 200, "mac": {"url": "https://x.example.com/\" `id` \""}})j",
         {false, 200, {}, {}}},
        {"space in address", R"({"build": 200, "mac": {"url": "https://x.example.com/a b"}})", {false, 200, {}, {}}},
        {"address with query and escapes",
         R"({"build": 162, "mac": {"url": "https://x.example.com/get?f=k%20162.dmg&v=1#top"}})",
         {true, 162, "https://x.example.com/get?f=k%20162.dmg&v=1#top", {}}},
        {"no mac entry", R"({"build": 200})", {false, 200, {}, {}}},
        {"mac entry without url", R"({"build": 200, "mac": {"href": ")" + https + R"("}})", {false, 200, {}, {}}},
        {"mac entry is a string", R"({"build": 200, "mac": ")" + https + R"("})", {false, 200, {}, {}}},
        {"url is a number", R"({"build": 200, "mac": {"url": 12}})", {false, 200, {}, {}}},
        {"other keys ignored",
         R"({"notes": ["a", {"b": [1, 2]}], "build": 162, "mac": {"url": ")" + https + R"("}})",
         {true, 162, https, {}}},
        {"not JSON", "build=162", {false, 0, {}, kInvalid}},
        {"HTML page", "<!DOCTYPE html><html><body><h1>Not here</h1></body></html>", {false, 0, {}, kInvalid}},
        {"empty body", "", {false, 0, {}, kInvalid}},
        {"top-level array", "[" + valid162 + "]", {false, 0, {}, kInvalid}},
        {"truncated document", valid162.dropLastCharacters (3), {false, 0, {}, kInvalid}},
        {"deeply nested",
         R"({"build": 162, "x": )" + repeated ("[", 100000) + repeated ("]", 100000) + "}",
         {false, 0, {}, kInvalid}},
        {"nesting just within the limit",
         R"({"build": 162, "mac": {"url": ")" + https + R"("}, "x": )" + repeated ("[", 31) + repeated ("]", 31) + "}",
         {true, 162, https, {}}},
        {"brackets inside strings are text",
         R"({"build": 162, "a": ")" + repeated ("[{", 1000) + R"(\"[", "b": ')" + repeated ("{", 100) +
             R"(\'', "mac": {"url": ")" + https + R"("}})",
         {true, 162, https, {}}},
        {"huge document",
         R"({"build": 162, "mac": {"url": ")" + https + R"("}, "pad": ")" + repeated ("x", 70000) + R"("})",
         {false, 0, {}, kInvalid}},
    };
}

// The rows for builds 161 and 162 expect "not newer" and "newer", so the table holds only while
// kBuildNumber is 161. Raising that number means moving these rows along with it.
TEST (UpdateCheckerParse, TableOfDocuments)
{
    for (const auto& c : parseCases())
    {
        // Each document is parsed with both values of the last argument and must give the same
        // four fields, so no row may depend on it.
        for (const bool flag : {true, false})
        {
            SCOPED_TRACE (std::string (c.name) + (flag ? " (flag true)" : " (flag false)"));
            const auto r = UpdateChecker::parse (c.json, kBuildNumber, flag);
            EXPECT_EQ (r.available, c.expected.available);
            EXPECT_EQ (r.build, c.expected.build);
            EXPECT_EQ (r.url, c.expected.url);
            EXPECT_EQ (r.error, c.expected.error);
        }
    }
}

// Passes the current build explicitly, so this test does not depend on kBuildNumber. The
// comparison is strict: 162 is newer than 161, but not newer than 162.
TEST (UpdateCheckerParse, ComparesAgainstTheGivenBuild)
{
    const juce::String doc = R"({"build": 162, "mac": {"url": "https://downloads.example.com/k.dmg"}})";
    EXPECT_TRUE (UpdateChecker::parse (doc, 161, true).available);
    EXPECT_FALSE (UpdateChecker::parse (doc, 162, true).available);
}

TEST (UpdateCheckerAddresses, ShippedAddressesAreHttpsDocuments)
{
    for (const juce::String address : {UpdateChecker::kPrimaryUpdateUrl, UpdateChecker::kFallbackUpdateUrl})
    {
        EXPECT_TRUE (address.startsWith ("https://")) << address;
        EXPECT_TRUE (address.endsWith ("/latest.json")) << address;
    }

    // With two different hosts, the failure of one does not take away both addresses.
    EXPECT_NE (juce::URL (UpdateChecker::kPrimaryUpdateUrl).getDomain(),
               juce::URL (UpdateChecker::kFallbackUpdateUrl).getDomain());
}

// Runs one check and records every delivery of its callback.
struct Delivery
{
    // A count and not a flag, so that a second delivery shows up as 2.
    int calls = 0;
    // Starts true and is only ever and-ed, so one delivery on a wrong thread leaves it false
    // whatever follows.
    bool onMessageThread = true;
    Result result;
    // Measured from just before checkAsync to the latest delivery, so it covers both attempts when
    // the fallback is asked.
    juce::uint32 elapsedMs = 0;
};

// Must be called on the message thread, because the callback compares its own thread with the
// caller's. waitMs applies to each of the two waits below, so a failing call can take twice that
// long.
Delivery runCheck (const UpdateChecker::Endpoints& endpoints, int waitMs = 10000)
{
    // Lives until the function returns, after both waits, so the test addresses stay in place for
    // the whole check.
    const UpdateChecker::ScopedTestEndpoints seam (endpoints);
    // Shared with the callback, which holds its own reference. If a wait runs out and this
    // function returns, a late callback still writes to live memory. The reference count also
    // shows below whether a copy of the callback is left.
    auto delivery = std::make_shared<Delivery>();
    const auto testThread = std::this_thread::get_id();
    const auto start = juce::Time::getMillisecondCounter();

    UpdateChecker::checkAsync (
        [delivery, testThread, start] (Result r)
        {
            ++delivery->calls;
            delivery->onMessageThread = delivery->onMessageThread && std::this_thread::get_id() == testThread &&
                                        juce::MessageManager::getInstance()->isThisTheMessageThread();
            delivery->result = std::move (r);
            delivery->elapsedMs = juce::Time::getMillisecondCounter() - start;
        });

    // Nothing has pumped the queue yet, so a result that was properly posted cannot have arrived.
    // A count of 1 here means that the callback was called directly.
    EXPECT_EQ (delivery->calls, 0) << "the callback must not run inside checkAsync";
    EXPECT_TRUE (test::DesktopSession::pumpUntil ([&] { return delivery->calls > 0; }, waitMs)) << "no result arrived";

    // A second delivery could only come from a copy of the callback that the
    // checker still holds: in its thread, or in a message on the queue. Once
    // the test's is the last reference, every copy is gone and none can come.
    EXPECT_TRUE (test::DesktopSession::pumpUntil ([&] { return delivery.use_count() == 1; }, waitMs))
        << "the checker still holds the callback";
    // Returns a copy. The expectations above do not stop the test, so after a time-out the caller
    // gets calls == 0 and a default Result, and its own checks fail as well.
    return *delivery;
}

const juce::String kDocument162{R"({"build": 162, "mac": {"url": "https://downloads.example.com/kestrune-162.dmg"}})"};
const juce::String kDocument161{R"({"build": 161, "mac": {"url": "https://downloads.example.com/kestrune-161.dmg"}})"};

// One pair of addresses with the result they must give together.
struct CheckCase
{
    const char* name;
    const char* primary;  // a path on the local server, or "refused"
    const char* fallback; // likewise
    Result expected;
    // Paths the local server must have seen during this row, in order. A "refused" address leaves
    // no entry, since it does not lead to that server.
    juce::StringArray requested;
};

// The first usable answer ends the check, even if it only says that the program is up to date.
// When both attempts fail, an unreadable document outweighs a failed connection in either order:
// HTML then refused and refused then HTML both give the invalid error.
TEST (UpdateCheckerCheckAsync, PrimaryThenFallbackAgainstALocalServer)
{
    LocalHttpServer server;
    server.setReply ("/valid/latest.json", {200, "application/json", kDocument162, false});
    server.setReply ("/current/latest.json", {200, "application/json", kDocument161, false});
    server.setReply ("/html/latest.json", {200, "text/html", "<html><body>Moved</body></html>", false});
    // The body is a valid, newer document, so only the status 500 can make this attempt fail. It
    // counts as a failed connection, not as an invalid document.
    server.setReply ("/error/latest.json", {500, "text/plain", kDocument162, false});
    // Trailing spaces leave the JSON valid and push it past the limit by the length of the
    // document itself, so size is the only ground for rejecting it.
    server.setReply ("/huge/latest.json",
                     {200, "application/json", kDocument162 + repeated (" ", UpdateChecker::kMaxDocumentBytes), false});
    const LocalHttpServer::RefusingAddress refused;

    const juce::String url162{"https://downloads.example.com/kestrune-162.dmg"};
    const juce::String url161{"https://downloads.example.com/kestrune-161.dmg"};

    const CheckCase cases[] = {
        {"primary valid: fallback not asked",
         "/valid/latest.json",
         "/current/latest.json",
         {true, 162, url162, {}},
         {"/valid/latest.json"}},
        {"primary up to date: fallback not asked",
         "/current/latest.json",
         "/valid/latest.json",
         {false, 161, url161, {}},
         {"/current/latest.json"}},
        {"primary 404, fallback valid",
         "/missing/latest.json",
         "/valid/latest.json",
         {true, 162, url162, {}},
         {"/missing/latest.json", "/valid/latest.json"}},
        {"primary 500 with a document, fallback refused",
         "/error/latest.json",
         "refused",
         {false, 0, {}, kNoConnection},
         {"/error/latest.json"}},
        {"primary HTML, fallback refused",
         "/html/latest.json",
         "refused",
         {false, 0, {}, kInvalid},
         {"/html/latest.json"}},
        {"primary HTML, fallback 404",
         "/html/latest.json",
         "/missing/latest.json",
         {false, 0, {}, kInvalid},
         {"/html/latest.json", "/missing/latest.json"}},
        {"primary refused, fallback HTML",
         "refused",
         "/html/latest.json",
         {false, 0, {}, kInvalid},
         {"/html/latest.json"}},
        {"primary too large, fallback valid",
         "/huge/latest.json",
         "/valid/latest.json",
         {true, 162, url162, {}},
         {"/huge/latest.json", "/valid/latest.json"}},
        {"both refused", "refused", "refused", {false, 0, {}, kNoConnection}, {}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The server's log grows over all rows. The count taken here lets the row cut off earlier
        // entries: after the first row it is 1, and the second row then compares only what follows
        // that entry.
        const auto before = server.requestedPaths().size();
        const auto address = [&] (const juce::String& path)
        { return path == "refused" ? refused.address() : server.addressOf (path); };

        const auto d = runCheck ({address (c.primary), address (c.fallback), 2000, server.certificateFile()});

        EXPECT_EQ (d.calls, 1);
        EXPECT_TRUE (d.onMessageThread);
        EXPECT_EQ (d.result.available, c.expected.available);
        EXPECT_EQ (d.result.build, c.expected.build);
        EXPECT_EQ (d.result.url, c.expected.url);
        EXPECT_EQ (d.result.error, c.expected.error);

        auto requested = server.requestedPaths();
        requested.removeRange (0, before);
        // Compares number and order, so a needless request to the fallback or a repeated one to
        // the primary fails the row.
        EXPECT_EQ (requested, c.requested);
    }
}

// Both addresses point to the same silent path, so the check has to run into its limit twice
// before it may report a failure.
TEST (UpdateCheckerCheckAsync, ServerThatNeverAnswersTimesOut)
{
    LocalHttpServer server;
    server.setReply ("/silent/latest.json", {200, {}, {}, true});

    // One second per address.
    const auto d = runCheck ({server.addressOf ("/silent/latest.json"), server.addressOf ("/silent/latest.json"), 1000,
                              server.certificateFile()},
                             20000);

    EXPECT_EQ (d.calls, 1);
    EXPECT_TRUE (d.onMessageThread);
    EXPECT_EQ (d.result.error, kNoConnection);
    EXPECT_FALSE (d.result.available);
    // One entry per attempt, although the path is the same: the fallback was asked after the
    // primary timed out.
    EXPECT_EQ (server.requestedPaths().size(), 2);
    // Two attempts of 1000 ms make 2000 ms; the bound leaves 100 ms for timer inaccuracy.
    EXPECT_GE (d.elapsedMs, 1900u) << "each attempt waits for its time-out";
    EXPECT_LT (d.elapsedMs, 10000u);
}

// A redirect may lead to another https address, but a step to plain http fails the attempt like a
// refused connection, and the fallback is still asked.
TEST (UpdateCheckerCheckAsync, EveryRedirectStaysOnHttps)
{
    LocalHttpServer server;
    LocalHttpServer plain (LocalHttpServer::Scheme::http);
    LocalHttpServer stranger; // a certificate the check was not told to trust
    // This server and the next hold a valid, newer document. If the check accepted either one, the
    // row would report an available update instead of an error.
    plain.setReply ("/latest.json", {200, "application/json", kDocument162});
    stranger.setReply ("/latest.json", {200, "application/json", kDocument162});
    server.setReply ("/valid/latest.json", {200, "application/json", kDocument162});
    server.setReply ("/to-http/latest.json", {302, "text/plain", {}, false, plain.addressOf ("/latest.json")});
    server.setReply ("/to-https/latest.json", {302, "text/plain", {}, false, server.addressOf ("/valid/latest.json")});
    // The first hop stays on https and only the second leaves it, so checking the first redirect
    // alone would not be enough.
    server.setReply ("/via-http/latest.json",
                     {302, "text/plain", {}, false, server.addressOf ("/to-http/latest.json")});
    server.setReply ("/loop/latest.json", {302, "text/plain", {}, false, server.addressOf ("/loop/latest.json")});
    const LocalHttpServer::RefusingAddress refused;

    // Holds complete addresses instead of paths, because the rows mix three servers.
    struct RedirectCase
    {
        const char* name;
        juce::String primary, fallback;
        Result expected;
    };
    const juce::String url162{"https://downloads.example.com/kestrune-162.dmg"};
    // Most rows have a refused fallback, so that a failure of the primary shows in the result and
    // is not covered by a second answer.
    const RedirectCase cases[] = {
        {"https to https", server.addressOf ("/to-https/latest.json"), refused.address(), {true, 162, url162, {}}},
        {"https to http", server.addressOf ("/to-http/latest.json"), refused.address(), {false, 0, {}, kNoConnection}},
        {"http on the second hop",
         server.addressOf ("/via-http/latest.json"),
         refused.address(),
         {false, 0, {}, kNoConnection}},
        {"https to http, then the fallback",
         server.addressOf ("/to-http/latest.json"),
         server.addressOf ("/valid/latest.json"),
         {true, 162, url162, {}}},
        {"a redirect loop", server.addressOf ("/loop/latest.json"), refused.address(), {false, 0, {}, kNoConnection}},
        {"plain http address", plain.addressOf ("/latest.json"), refused.address(), {false, 0, {}, kNoConnection}},
        {"certificate of an unknown authority",
         stranger.addressOf ("/latest.json"),
         refused.address(),
         {false, 0, {}, kNoConnection}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Only the first server's certificate is passed on, which is what makes the other https
        // server's authority unknown.
        const auto d = runCheck ({c.primary, c.fallback, 5000, server.certificateFile()});
        EXPECT_EQ (d.calls, 1);
        EXPECT_EQ (d.result.available, c.expected.available);
        EXPECT_EQ (d.result.build, c.expected.build);
        EXPECT_EQ (d.result.url, c.expected.url);
        EXPECT_EQ (d.result.error, c.expected.error);
    }
    // The cleartext document was never even asked for.
    EXPECT_TRUE (plain.requestedPaths().isEmpty()) << plain.requestedPaths().joinIntoString (" ");
    // The path is sent only after the TLS handshake, so a rejected certificate means that no
    // request was received.
    EXPECT_TRUE (stranger.requestedPaths().isEmpty());
}

// A server that sends its answer at 150 bytes a second would hold a check
// for minutes; each address has one deadline, after which the fallback is
// asked, and then the result is delivered.
TEST (UpdateCheckerCheckAsync, ADrippingServerEndsAtTheDeadline)
{
    // Pins the default limit, because the rows below replace it with 2000 ms to keep the test
    // short.
    EXPECT_EQ (UpdateChecker::Endpoints{}.deadlineMs, 10000);

    LocalHttpServer server;
    // Replaces the closing brace with a long extra member and a new brace, so the document stays
    // well-formed. About 6,090 bytes at 150 a second take some 40 s. Data keeps arriving all that
    // time, so a limit on silence alone would not end the attempt.
    const auto padded = kDocument162.dropLastCharacters (1) + ", \"pad\": \"" + repeated ("x", 6000) + "\"}";
    server.setReply ("/drip/latest.json", {200, "application/json", padded, false, {}, 150});
    server.setReply ("/valid/latest.json", {200, "application/json", kDocument162});
    const LocalHttpServer::RefusingAddress refused;

    struct DripCase
    {
        const char* name;
        juce::String fallback;
        Result expected;
    };
    const DripCase cases[] = {
        {"fallback refused", refused.address(), {false, 0, {}, kNoConnection}},
        {"fallback valid",
         server.addressOf ("/valid/latest.json"),
         {true, 162, "https://downloads.example.com/kestrune-162.dmg", {}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto d =
            runCheck ({server.addressOf ("/drip/latest.json"), c.fallback, 2000, server.certificateFile()}, 30000);
        EXPECT_EQ (d.calls, 1);
        EXPECT_EQ (d.result.available, c.expected.available);
        EXPECT_EQ (d.result.error, c.expected.error);
        // The whole answer takes 40 s; the check gives it its 2 s.
        EXPECT_GE (d.elapsedMs, 1900u);
        // Far below the 40 s of the full answer, and below the 30 s wait, so a late result still
        // arrives and fails here with its time.
        EXPECT_LT (d.elapsedMs, 15000u);
    }
}

// The browser opener gets the address as its one argument: no shell reads
// it, and an executable that the address also names as a path below the
// working folder is never run.
TEST (BrowserLauncher, OpensOnlyHttpsAddressesAsOneArgumentOfXdgOpen)
{
    // A std::string, because mkdtemp writes the final name over the six X characters in place.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("kestrune-launcher-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    ASSERT_NE (mkdtemp (pattern.data()), nullptr);
    const juce::File dir (pattern);
    const auto opened = dir.getChildFile ("opened.txt");
    const auto ran = dir.getChildFile ("ran.txt");
    const auto opener = dir.getChildFile ("bin/xdg-open");
    ASSERT_TRUE (opener.create());
    ASSERT_TRUE (opener.replaceWithText (
        "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + opened.getFullPathName() + "'\n", false, false, "\n"));
    ASSERT_TRUE (opener.setExecutePermission (true));

    // "https://downloads.example.com/k.dmg" read as a path: ./https:/downloads.example.com/k.dmg
    const auto planted = dir.getChildFile ("work/https:/downloads.example.com/k.dmg");
    ASSERT_TRUE (planted.create());
    ASSERT_TRUE (
        planted.replaceWithText ("#!/bin/sh\necho planted >> '" + ran.getFullPathName() + "'\n", false, false, "\n"));
    // Without the execute permission, an attempt to run the address as a path would fail
    // unnoticed.
    ASSERT_TRUE (planted.setExecutePermission (true));

    // PATH and the working folder belong to the whole process, so both are saved before they are
    // changed and restored after the loop.
    const juce::String oldPath{std::getenv ("PATH")};
    const auto oldDir = juce::File::getCurrentWorkingDirectory();
    // The test's folder comes first, so its xdg-open is found before an installed one.
    setenv ("PATH", (opener.getParentDirectory().getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    // The planted path is relative to this folder; from anywhere else the address would not lead
    // to the file.
    ASSERT_TRUE (dir.getChildFile ("work").setAsCurrentWorkingDirectory());

    struct LaunchCase
    {
        juce::String address;
        bool opens;
    };
    // Shell characters, quotes and spaces do not stop an address from opening, although the parser
    // drops addresses with quotes or spaces. Here they have to arrive unchanged: a shell that
    // expanded the touch commands would create ran.txt. Other schemes, a single slash after
    // "https:" and a bare scheme are refused.
    const LaunchCase cases[] = {
        {"https://downloads.example.com/k.dmg", true},
        {"https://x.example.com/$(touch " + ran.getFullPathName() + ")", true},
        {"https://x.example.com/a\" b `touch " + ran.getFullPathName() + "`", true},
        {"http://downloads.example.com/k.dmg", false},
        {"https:/downloads.example.com/k.dmg", false},
        {"file:///bin/sh", false},
        {"/bin/sh", false},
        {"https://", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        // Removes the previous row's line, so the checks below see only this launch.
        opened.deleteFile();
        EXPECT_EQ (BrowserLauncher::open (c.address), c.opens);
        if (c.opens)
        {
            // The opener runs as a separate process and may write after open has returned. The
            // newline is the last character it prints, so waiting for it avoids comparing half a
            // line.
            const auto deadline = juce::Time::getMillisecondCounter() + 10000;
            while (!opened.loadFileAsString().contains ("\n") && juce::Time::getMillisecondCounter() < deadline)
                juce::Thread::sleep (10);
            EXPECT_EQ (opened.loadFileAsString(), "1|" + c.address + "\n");
        }
        else
        {
            EXPECT_FALSE (opened.exists());
        }
        EXPECT_FALSE (ran.exists()) << ran.loadFileAsString();
    }

    // Leaves the temporary folder before it is deleted, since the current working folder lies
    // inside it.
    oldDir.setAsCurrentWorkingDirectory();
    setenv ("PATH", oldPath.toRawUTF8(), 1);
    dir.deleteRecursively();
}

} // namespace
} // namespace kestrune
