#include "LocalHttpServer.h"
#include "editor/DesktopSession.h"

#include "core/BuildInfo.h"
#include "updates/UpdateChecker.h"

#include <gtest/gtest.h>

#include <thread>

namespace kestrune
{
namespace
{

using Result = UpdateChecker::Result;

const juce::String kInvalid{"Invalid response"};
const juce::String kNoConnection{"Could not connect"};

juce::String repeated (const char* text, int times)
{
    return juce::String::repeatedString (text, times);
}

struct ParseCase
{
    const char* name;
    juce::String json;
    Result expected;
};

std::vector<ParseCase> parseCases()
{
    const juce::String https{"https://downloads.example.com/kestrune-162.dmg"};
    const auto valid162 = R"({"build": 162, "mac": {"url": ")" + https + R"("}})";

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
        {"shell expansion in address",
         R"j({"build": 200, "mac": {"url": "https://x.example.com/$(id)"}})j",
         {false, 200, {}, {}}},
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

TEST (UpdateCheckerParse, TableOfDocuments)
{
    for (const auto& c : parseCases())
    {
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

    EXPECT_NE (juce::URL (UpdateChecker::kPrimaryUpdateUrl).getDomain(),
               juce::URL (UpdateChecker::kFallbackUpdateUrl).getDomain());
}

// Runs one check and records every delivery of its callback.
struct Delivery
{
    int calls = 0;
    bool onMessageThread = true;
    Result result;
    juce::uint32 elapsedMs = 0;
};

Delivery runCheck (const UpdateChecker::Endpoints& endpoints, int waitMs = 10000)
{
    const UpdateChecker::ScopedTestEndpoints seam (endpoints);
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

    EXPECT_EQ (delivery->calls, 0) << "the callback must not run inside checkAsync";
    EXPECT_TRUE (test::DesktopSession::pumpUntil ([&] { return delivery->calls > 0; }, waitMs)) << "no result arrived";

    // A second delivery would arrive right behind the first.
    test::DesktopSession::pump (200);
    return *delivery;
}

const juce::String kDocument162{R"({"build": 162, "mac": {"url": "https://downloads.example.com/kestrune-162.dmg"}})"};
const juce::String kDocument161{R"({"build": 161, "mac": {"url": "https://downloads.example.com/kestrune-161.dmg"}})"};

struct CheckCase
{
    const char* name;
    const char* primary;  // a path on the local server, or "refused"
    const char* fallback; // likewise
    Result expected;
    juce::StringArray requested;
};

TEST (UpdateCheckerCheckAsync, PrimaryThenFallbackAgainstALocalServer)
{
    LocalHttpServer server;
    server.setReply ("/valid/latest.json", {200, "application/json", kDocument162, false});
    server.setReply ("/current/latest.json", {200, "application/json", kDocument161, false});
    server.setReply ("/html/latest.json", {200, "text/html", "<html><body>Moved</body></html>", false});
    server.setReply ("/error/latest.json", {500, "text/plain", kDocument162, false});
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
        const auto before = server.requestedPaths().size();
        const auto address = [&] (const juce::String& path)
        { return path == "refused" ? refused.address() : server.addressOf (path); };

        const auto d = runCheck ({address (c.primary), address (c.fallback), 2000});

        EXPECT_EQ (d.calls, 1);
        EXPECT_TRUE (d.onMessageThread);
        EXPECT_EQ (d.result.available, c.expected.available);
        EXPECT_EQ (d.result.build, c.expected.build);
        EXPECT_EQ (d.result.url, c.expected.url);
        EXPECT_EQ (d.result.error, c.expected.error);

        auto requested = server.requestedPaths();
        requested.removeRange (0, before);
        EXPECT_EQ (requested, c.requested);
    }
}

TEST (UpdateCheckerCheckAsync, ServerThatNeverAnswersTimesOut)
{
    LocalHttpServer server;
    server.setReply ("/silent/latest.json", {200, {}, {}, true});

    // JUCE's network layer counts the time-out in whole seconds: one second per attempt.
    const auto d =
        runCheck ({server.addressOf ("/silent/latest.json"), server.addressOf ("/silent/latest.json"), 1000}, 20000);

    EXPECT_EQ (d.calls, 1);
    EXPECT_TRUE (d.onMessageThread);
    EXPECT_EQ (d.result.error, kNoConnection);
    EXPECT_FALSE (d.result.available);
    EXPECT_EQ (server.requestedPaths().size(), 2);
    EXPECT_GE (d.elapsedMs, 1900u) << "each attempt waits for its time-out";
    EXPECT_LT (d.elapsedMs, 10000u);
}

} // namespace
} // namespace kestrune
