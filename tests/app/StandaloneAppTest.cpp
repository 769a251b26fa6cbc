#include "JackToneProbe.h"
#include "ScopedProcess.h"
#include "X11Session.h"
#include "core/KestruneProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The stand-alone app as a user runs it: started under a real X server
// (Xvfb) against a real JACK server (its dummy driver), with its settings in
// ~/.config/kestrune.settings of a temporary home folder. Nothing here depends
// on which editor the window shows.

namespace
{

using kestrune::test::JackToneProbe;
using kestrune::test::ScopedProcess;
using kestrune::test::X11Session;
using WindowId = X11Session::WindowId;

juce::String encodedChunk (const juce::String& parametersXml)
{
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (parametersXml), chunk);
    return chunk.toBase64Encoding();
}

class StandaloneAppTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("kestrune-app-test-" + juce::String (getpid()), "", false);
        ASSERT_TRUE (folder.getChildFile ("home/.config").createDirectory());
        settingsFile = folder.getChildFile ("home/.config/kestrune.settings");

        startXvfb();
        ASSERT_TRUE (display != nullptr && display->isOpen()) << log ("xvfb.log");
        startJack();
        ASSERT_TRUE (probe != nullptr && probe->isOpen()) << log ("jackd.log");
    }

    void TearDown() override
    {
        app.reset();
        probe.reset();
        jackd.reset();
        display.reset();
        xvfb.reset();
        if (HasFailure())
            std::cout << "app log:\n" << log ("app.log") << std::endl;
        folder.deleteRecursively();
    }

    void startXvfb()
    {
        // Display numbers from 100 up, never the :0 that a program without
        // DISPLAY falls back to (JUCE does): a test's server there would be
        // joined by others' plug-ins and vanish under them. A display in
        // use makes Xvfb end at once; the next number is tried then.
        for (int attempt = 0; attempt < 20 && display == nullptr; ++attempt)
        {
            const auto number = std::to_string (100 + (getpid() + attempt * 37) % 800);
            if (startXvfbOn (number))
            {
                displayName = ":" + number;
                display = std::make_unique<X11Session> (displayName);
            }
        }
    }

    // Starts Xvfb on the display and waits until it is ready: then it writes
    // the display's number to the pipe; if it ends first, the pipe closes.
    bool startXvfbOn (const std::string& number)
    {
        int fds[2];
        if (pipe (fds) != 0)
            return false;
        fcntl (fds[0], F_SETFD, FD_CLOEXEC);
        xvfb = std::make_unique<ScopedProcess> (std::vector<std::string>{"Xvfb", ":" + number, "-displayfd",
                                                                         std::to_string (fds[1]), "-screen", "0",
                                                                         "1280x800x24", "-nolisten", "tcp"},
                                                ScopedProcess::Environment{}, path ("xvfb.log"), fds[1]);
        close (fds[1]);

        std::string written;
        pollfd readable{fds[0], POLLIN, 0};
        char c = 0;
        while (poll (&readable, 1, 10000) > 0 && read (fds[0], &c, 1) == 1 && c != '\n')
            written += c;
        close (fds[0]);
        if (written == number)
            return true;
        xvfb.reset();
        return false;
    }

    void startJack()
    {
        serverName = "kestrune-app-" + std::to_string (getpid());
        jackd = std::make_unique<ScopedProcess> (
            std::vector<std::string>{"jackd", "--no-realtime", "--timeout", "5000", "--name", serverName, "-d", "dummy",
                                     "-r", "48000", "-p", "256", "-C", "2", "-P", "2"},
            ScopedProcess::Environment{{"JACK_NO_AUDIO_RESERVATION", "1"}}, path ("jackd.log"));

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (std::chrono::steady_clock::now() < deadline && jackd->isRunning())
        {
            probe = std::make_unique<JackToneProbe> (serverName);
            if (probe->isOpen())
                return;
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
    }

    // The settings the app reads at start: JACK's "system" device, live input
    // not muted, and the given processor state when there is one.
    void writeSettings (const juce::String& filterState)
    {
        juce::XmlElement properties ("PROPERTIES");
        auto* audioSetup = properties.createNewChildElement ("VALUE");
        audioSetup->setAttribute ("name", "audioSetup");
        auto* device = audioSetup->createNewChildElement ("DEVICESETUP");
        device->setAttribute ("deviceType", "JACK");
        device->setAttribute ("audioOutputDeviceName", "system");
        device->setAttribute ("audioInputDeviceName", "system");
        auto* mute = properties.createNewChildElement ("VALUE");
        mute->setAttribute ("name", "shouldMuteInput");
        mute->setAttribute ("val", "0");
        if (filterState.isNotEmpty())
        {
            auto* state = properties.createNewChildElement ("VALUE");
            state->setAttribute ("name", "filterState");
            state->setAttribute ("val", filterState);
        }
        ASSERT_TRUE (properties.writeTo (settingsFile));
    }

    // Starts the app and waits for its window.
    WindowId startApp()
    {
        app = std::make_unique<ScopedProcess> (
            std::vector<std::string>{KESTRUNE_STANDALONE_APP},
            ScopedProcess::Environment{{"HOME", folder.getChildFile ("home").getFullPathName().toStdString()},
                                       {"DISPLAY", displayName},
                                       {"JACK_DEFAULT_SERVER", serverName},
                                       {"JACK_NO_START_SERVER", "1"},
                                       // In sanitizer builds: JUCE unloads the X11 libraries it
                                       // opened before the app exits, so LeakSanitizer would blame
                                       // Xlib's per-display memory on an unknown module.
                                       {"LSAN_OPTIONS", "detect_leaks=0"}},
            path ("app.log"));

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (std::chrono::steady_clock::now() < deadline && app->isRunning())
        {
            if (const auto window = display->findWindow ("kestrune", app->processId()))
                return window;
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
        return 0;
    }

    // Closes the window as a user does and waits for the app to end.
    // A close request that arrives while the app is still setting its window
    // up can go unanswered, as with a user's click then: it is repeated.
    std::optional<int> quitApp (WindowId window)
    {
        for (int attempt = 0; attempt < 15; ++attempt)
        {
            display->sendDeleteWindow (window);
            if (const auto status = app->waitForExit (1000))
                return status;
        }
        return std::nullopt;
    }

    // The processor state the app left in its settings file, read back
    // through a processor as the app would read it at its next start.
    struct SavedState
    {
        bool present = false;
        int paramElements = 0;
        std::unique_ptr<kestrune::KestruneProcessor> processor;
    };

    SavedState savedState() const
    {
        SavedState saved;
        juce::PropertiesFile settings (settingsFile, juce::PropertiesFile::Options());
        juce::MemoryBlock chunk;
        saved.present = settings.containsKey ("filterState") &&
                        chunk.fromBase64Encoding (settings.getValue ("filterState")) && chunk.getSize() > 8;
        if (!saved.present)
            return saved;

        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int)chunk.getSize()))
            saved.paramElements = xml->getNumChildElements();
        saved.processor = std::make_unique<kestrune::KestruneProcessor>();
        saved.processor->setStateInformation (chunk.getData(), (int)chunk.getSize());
        return saved;
    }

    // The files that the app set aside in its settings folder.
    juce::Array<juce::File> damagedCopies() const
    {
        return settingsFile.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false,
                                                                 "kestrune.settings.damaged-*");
    }

    juce::String savedDeviceType() const
    {
        juce::PropertiesFile settings (settingsFile, juce::PropertiesFile::Options());
        const auto setup = settings.getXmlValue ("audioSetup");
        return setup != nullptr ? setup->getStringAttribute ("deviceType") : juce::String();
    }

    std::string path (const char* name) const { return folder.getChildFile (name).getFullPathName().toStdString(); }

    std::string log (const char* name) const { return folder.getChildFile (name).loadFileAsString().toStdString(); }

    juce::File folder, settingsFile;
    std::string displayName, serverName;
    std::unique_ptr<X11Session> display;
    std::unique_ptr<ScopedProcess> xvfb, jackd, app;
    std::unique_ptr<JackToneProbe> probe;
};

TEST_F (StandaloneAppTest, OpensItsWindowAndCarriesJackAudioThroughTheDeviceCallback)
{
    // Fully dry: whatever the audio path does to the wet signal, the tone
    // must come out at its own level.
    writeSettings (encodedChunk (R"(<Parameters><PARAM id="mix" value="0"/></Parameters>)"));
    const auto window = startApp();
    ASSERT_NE (window, 0u) << "no kestrune window appeared";

    EXPECT_GE (display->size (window).width, 200);
    EXPECT_GE (display->size (window).height, 150);
    // The desktop entry's StartupWMClass names this class.
    EXPECT_EQ (display->windowClass (window), "kestrune");

    ASSERT_TRUE (probe->waitForPort ("kestrune:out_2", 15000)) << "the app opened no JACK ports";
    ASSERT_TRUE (probe->waitForPort ("kestrune:in_2", 1000));
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto n = std::to_string (ch + 1);
        ASSERT_TRUE (probe->connect (probe->tonePort(), "kestrune:in_" + n));
        ASSERT_TRUE (probe->connect ("kestrune:out_" + n, probe->inputPort (ch)));
    }

    // Half a second for the connections, the latency and the smoothing, then
    // one second of output in twenty windows.
    const auto rate = (int)probe->sampleRate();
    const auto m = probe->measure (rate / 2, 20, rate / 20, 10000);
    ASSERT_TRUE (m.complete);
    for (size_t ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE (ch);
        const double gainDb = 20.0 * std::log10 (m.toneAmplitude[ch] / JackToneProbe::toneAmplitude);
        EXPECT_NEAR (gainDb, 0.0, 0.5);
        // Nothing but the tone: its power is the whole output power.
        EXPECT_NEAR (m.tonePowerShare[ch], 1.0, 0.01);
    }

    EXPECT_EQ (quitApp (window), std::optional<int> (0));
}

TEST_F (StandaloneAppTest, QuitWritesFilterStateAndTheNextStartRestoresIt)
{
    // A first start without a saved state: quitting writes the defaults.
    writeSettings ({});
    auto window = startApp();
    ASSERT_NE (window, 0u);
    ASSERT_EQ (quitApp (window), std::optional<int> (0));

    auto saved = savedState();
    ASSERT_TRUE (saved.present) << "no filterState in " << settingsFile.loadFileAsString();
    EXPECT_EQ (saved.paramElements, 31);
    EXPECT_EQ (saved.processor->apvts.getRawParameterValue ("pre_gain")->load(), 0.0f);
    EXPECT_EQ (savedDeviceType(), "JACK");

    // A state that names only two parameters, as an older or hand-made file
    // might: the app loads it at start and writes its full state at quit.
    writeSettings (encodedChunk (R"(<Parameters><PARAM id="pre_gain" value="-7.5"/>)"
                                 R"(<PARAM id="slot3_trim" value="4.5"/></Parameters>)"));
    window = startApp();
    ASSERT_NE (window, 0u);
    ASSERT_EQ (quitApp (window), std::optional<int> (0));

    saved = savedState();
    ASSERT_TRUE (saved.present);
    EXPECT_EQ (saved.paramElements, 31);
    const auto& apvts = saved.processor->apvts;
    EXPECT_FLOAT_EQ (apvts.getRawParameterValue ("pre_gain")->load(), -7.5f);
    EXPECT_FLOAT_EQ (apvts.getRawParameterValue ("slot3_trim")->load(), 4.5f);
    EXPECT_FLOAT_EQ (apvts.getRawParameterValue ("mix")->load(), 1.0f);
}

// Settings files that JUCE's wrapper would crash on, hang on, or read into
// defaults and then overwrite at quit. Each must be kept aside whole, and the
// app must open its window with the default state and say so.
TEST_F (StandaloneAppTest, ADamagedSettingsFileIsKeptAsideAndTheAppStartsWithDefaults)
{
    writeSettings (encodedChunk (R"(<Parameters><PARAM id="mix" value="0.25"/></Parameters>)"));
    const auto good = settingsFile.loadFileAsString().toStdString();
    const auto repeated = [] (const std::string& piece, size_t times)
    {
        std::string text;
        for (size_t i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    const auto replaced = [&good] (const std::string& from, const std::string& to)
    {
        auto text = good;
        const auto at = text.find (from);
        EXPECT_NE (at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace (at, from.size(), to);
    };
    const auto stateOf = [] (const std::string& text)
    {
        juce::MemoryBlock chunk;
        chunk.append ("VC2!", 4);
        const auto length = juce::ByteOrder::swapIfBigEndian ((uint32_t)text.size());
        chunk.append (&length, 4);
        chunk.append (text.data(), text.size());
        chunk.append ("", 1);
        return chunk.toBase64Encoding().toStdString();
    };
    const auto goodState = encodedChunk (R"(<Parameters><PARAM id="mix" value="0.25"/></Parameters>)").toStdString();
    const auto compressed = []
    {
        juce::MemoryOutputStream file;
        file.write ("CPRP", 4);
        {
            juce::GZIPCompressorOutputStream gzip (file, 9);
            gzip.writeInt (1);
            gzip.writeString ("filterState");
            const std::string megabyte (1 << 20, 'A');
            for (int i = 0; i < 16; ++i)
                gzip.write (megabyte.data(), megabyte.size());
        }
        return std::string (static_cast<const char*> (file.getData()), file.getDataSize());
    };

    struct Case
    {
        const char* what;
        std::string bytes;
        bool fifo = false; // a FIFO in the file's place instead
    };
    const Case cases[] = {
        {"a negative state length", replaced (goodState, "-20" + goodState.substr (goodState.find ('.')))},
        {"a huge state length", replaced (goodState, "2000000000" + goodState.substr (goodState.find ('.')))},
        {"a state that is not Base64", replaced (goodState, goodState.substr (0, goodState.size() - 4) + "!!!!")},
        {"a state 30,000 levels deep", replaced (goodState, stateOf ("<Parameters>" + repeated ("<a>", 30000) +
                                                                     repeated ("</a>", 30000) + "</Parameters>"))},
        {"a state with two declarations",
         replaced (goodState, stateOf ("<?xml version=\"1.0\"?><?xml version=\"1.0\"?><Parameters/>"))},
        {"30,000 levels deep",
         replaced ("</PROPERTIES>", repeated ("<a>", 30000) + repeated ("</a>", 30000) + "</PROPERTIES>")},
        {"a processing instruction", replaced ("</PROPERTIES>", "<?x?>b</PROPERTIES>")},
        {"a DTD reading a device", replaced ("<PROPERTIES>", "<!DOCTYPE PROPERTIES SYSTEM \"/dev/zero\"><PROPERTIES>")},
        {"an audio set-up that hides a processing instruction",
         replaced (
             "<PROPERTIES>",
             "<PROPERTIES><VALUE name=\"audioSetup\" val=\"&lt;DEVICESETUP&gt;&lt;?x?&gt;b&lt;/DEVICESETUP&gt;\"/>")},
        {"a compressed value 16 MB large", compressed()},
        {"larger than 1 MB", replaced ("</PROPERTIES>", std::string (3 << 20, ' ') + "</PROPERTIES>")},
        {"garbage", "\x7f"
                    "ELF\x02\x01\x01 not a settings file at all"},
        {"truncated", good.substr (0, good.size() / 2)},
        {"one byte that is not UTF-8", replaced ("system", "syst\xe9m")},
        {"empty", ""},
        {"unreadable (a FIFO)", "", true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        for (const auto& old : damagedCopies())
            old.deleteRecursively();
        settingsFile.deleteFile();
        folder.getChildFile ("app.log").deleteFile();
        if (c.fifo)
            ASSERT_EQ (mkfifo (settingsFile.getFullPathName().toRawUTF8(), 0600), 0);
        else if (c.bytes.empty())
            ASSERT_TRUE (settingsFile.create()); // replaceWithData would delete it
        else
            ASSERT_TRUE (settingsFile.replaceWithData (c.bytes.data(), c.bytes.size()));

        const auto window = startApp();
        ASSERT_NE (window, 0u) << "no kestrune window appeared";
        // The message, in a window of its own and on standard error.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (15);
        while (display->findWindow ("kestrune settings", app->processId()) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        EXPECT_NE (display->findWindow ("kestrune settings", app->processId()), 0u);
        EXPECT_TRUE (
            folder.getChildFile ("app.log").loadFileAsString().contains ("kestrune could not use its settings file"));

        const auto copies = damagedCopies();
        ASSERT_EQ (copies.size(), 1);
        if (c.fifo)
        {
            struct stat info
            {
            };
            EXPECT_EQ (stat (copies[0].getFullPathName().toRawUTF8(), &info), 0);
            EXPECT_TRUE (S_ISFIFO (info.st_mode));
        }
        else
        {
            juce::MemoryBlock kept;
            ASSERT_TRUE (copies[0].loadFileAsData (kept));
            EXPECT_EQ (std::string (static_cast<const char*> (kept.getData()), kept.getSize()), c.bytes);
        }

        ASSERT_EQ (quitApp (window), std::optional<int> (0));
        const auto saved = savedState();
        ASSERT_TRUE (saved.present) << settingsFile.loadFileAsString();
        EXPECT_EQ (saved.processor->apvts.getRawParameterValue ("mix")->load(), 1.0f);
        EXPECT_EQ (saved.paramElements, 31);
    }

    // The file the app wrote is a good one: the next start says nothing and
    // sets nothing aside.
    for (const auto& old : damagedCopies())
        old.deleteRecursively();
    folder.getChildFile ("app.log").deleteFile();
    const auto window = startApp();
    ASSERT_NE (window, 0u);
    ASSERT_EQ (quitApp (window), std::optional<int> (0));
    EXPECT_FALSE (folder.getChildFile ("app.log").loadFileAsString().contains ("could not use its settings file"));
    EXPECT_TRUE (damagedCopies().isEmpty());
}

} // namespace
