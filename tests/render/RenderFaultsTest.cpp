// Faults around the renderer's files, with the real binary: a disk that
// fills, targets and inputs that are not regular files, signals, and two
// renders racing for one new OUT. None may leave a broken file reported as
// written or a temporary file behind.

#include "RenderFixture.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace renderTest;

namespace
{

// Runs a bash script with the renderer as $R and the test's folder as $D.
RunResult shell (const juce::String& script, const juce::File& dir)
{
    juce::StringArray args{
        "bash", "-c", "R=\"$1\"; D=\"$2\"; " + script, "bash", KESTRUNE_RENDER_BINARY, dir.getFullPathName()};
    juce::ChildProcess process;
    RunResult result;
    if (!process.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    result.exitCode = (int)process.getExitCode();
    return result;
}

// A tmpfs of 64 kB mounted for the test (as root), or, where mounting is not
// allowed, a file-size limit of the same size on the renderer's process.
class SmallDisk
{
public:
    explicit SmallDisk (const juce::File& folder) : mountPoint (folder)
    {
        mountPoint.createDirectory();
        mounted = ::mount ("tmpfs", mountPoint.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV,
                           "size=64k,mode=0755") == 0;
    }

    ~SmallDisk()
    {
        if (mounted)
            ::umount2 (mountPoint.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    // The shell prefix that runs a command against the small disk.
    juce::String prefix() const { return mounted ? "" : "ulimit -f 64; "; }
    bool isMounted() const { return mounted; }

    juce::File mountPoint;

private:
    bool mounted = false;
};

//==============================================================================
TEST_F (RenderBinary, AFullDiskIsAnErrorAndLeavesNoFile)
{
    // 20 s of stereo is more than 64 kB in every format, the lossy ones too.
    const auto in = file ("in.wav");
    writeAudio (in, programme (2, 48000 * 20, 48000.0), 48000.0, 24);
    SmallDisk disk (file ("small"));
    if (!disk.isMounted())
        std::cout << "no tmpfs could be mounted: the full disk is a file-size limit\n";

    const struct
    {
        const char* name;
        const char* args;
    } formats[] = {
        {"out.wav", ""},  {"out-ex.wav", "--format wavex"},
        {"out.w64", ""},  {"out.rf64", ""},
        {"out.aiff", ""}, {"out.flac", ""},
        {"out.ogg", ""},  {"out.opus", ""},
        {"out.mp3", ""},
    };
    for (const auto existing : {false, true})
        for (const auto& c : formats)
        {
            SCOPED_TRACE (juce::String (c.name) + (existing ? " over an existing OUT" : ""));
            const auto out = disk.mountPoint.getChildFile (c.name);
            if (existing)
            {
                ASSERT_TRUE (out.replaceWithText ("keep me"));
            }
            const auto before = allNames (disk.mountPoint);
            const auto result = shell (disk.prefix() + "exec \"$R\" \"$D/in.wav\" " + out.getFullPathName().quoted() +
                                           " " + c.args + (existing ? " --force" : ""),
                                       dir);
            EXPECT_EQ (result.exitCode, 1) << result.output;
            EXPECT_EQ (result.output.trimEnd(), "kestrune-render: disk full: cannot write " + out.getFullPathName());
            EXPECT_EQ (allNames (disk.mountPoint), before);
            if (existing)
            {
                EXPECT_EQ (out.loadFileAsString(), "keep me");
                out.deleteFile();
            }
        }

    // A state file on a disk with no room left at all.
    const auto state = disk.mountPoint.getChildFile ("s.state");
    const auto filled =
        disk.isMounted() ? "head -c 100000 /dev/zero > \"$D/small/fill\" 2>/dev/null; " : "ulimit -f 0; ";
    for (const auto existing : {false, true})
    {
        SCOPED_TRACE (existing ? "state over an existing file" : "new state");
        if (existing)
        {
            ASSERT_TRUE (state.replaceWithText ("keep me"));
        }
        const auto result = shell (juce::String (filled) + "exec \"$R\" --set mix=0.5 --save-state " +
                                       state.getFullPathName().quoted() + (existing ? " --force" : ""),
                                   dir);
        disk.mountPoint.getChildFile ("fill").deleteFile();
        EXPECT_EQ (result.exitCode, 1) << result.output;
        EXPECT_EQ (result.output.trimEnd(), "kestrune-render: disk full: cannot write " + state.getFullPathName());
        EXPECT_EQ (allNames (disk.mountPoint), existing ? juce::StringArray{"s.state"} : juce::StringArray{});
        if (existing)
        {
            EXPECT_EQ (state.loadFileAsString(), "keep me");
        }
    }
}

TEST_F (RenderBinary, OnlyRegularFilesAreReadOrReplaced)
{
    const auto in = file ("in.wav");
    writeAudio (in, programme (1, 4000, 44100.0), 44100.0, 16);
    const auto fifo = file ("fifo");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    {
        juce::MemoryBlock big (2 << 20);
        big.fillWith (0);
        ASSERT_TRUE (file ("big.state").replaceWithData (big.getData(), big.getSize()));
    }
    const auto before = fileNames();
    const auto path = [this] (const char* name) { return file (name).getFullPathName(); };

    const struct
    {
        const char* what;
        juce::StringArray args;
        const char* message;
    } cases[] = {
        {"OUT is a FIFO", {path ("in.wav"), path ("fifo"), "--force"}, "fifo: it exists and is not a regular file"},
        {"OUT is a device", {path ("in.wav"), "/dev/null", "--force"}, "/dev/null: it exists and is not a regular"},
        {"state to a FIFO", {"--save-state", path ("fifo"), "--force"}, "it exists and is not a regular file"},
        {"state to a device", {"--save-state", "/dev/null", "--force"}, "it exists and is not a regular file"},
        {"IN is a FIFO", {path ("fifo"), path ("out.wav")}, "fifo: it is not a regular file"},
        {"IN is a device", {"/dev/zero", path ("out.wav")}, "cannot read /dev/zero: it is not a regular file"},
        {"IN in /proc", {"/proc/version", path ("out.wav")}, "/proc/version is empty"},
        {"state from a FIFO", {path ("in.wav"), path ("out.wav"), "--state", path ("fifo")}, "not a regular file"},
        {"state from /dev/zero", {path ("in.wav"), path ("out.wav"), "--state", "/dev/zero"}, "not a regular file"},
        {"state too large",
         {path ("in.wav"), path ("out.wav"), "--state", path ("big.state")},
         "big.state is too large (more than 1024 kB)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = run (c.args);
        EXPECT_EQ (result.exitCode, 1) << result.output;
        EXPECT_TRUE (result.output.startsWith ("kestrune-render: ")) << result.output;
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        EXPECT_EQ (result.output.trimEnd().indexOfChar ('\n'), -1) << result.output;
        EXPECT_EQ (fileNames(), before);
    }

    struct stat status
    {
    };
    ASSERT_EQ (stat (fifo.getFullPathName().toRawUTF8(), &status), 0);
    EXPECT_TRUE (S_ISFIFO (status.st_mode));
    ASSERT_EQ (stat ("/dev/null", &status), 0);
    EXPECT_TRUE (S_ISCHR (status.st_mode));
}

TEST_F (RenderBinary, EveryTerminatingSignalLeavesNoFile)
{
    // Long enough to be caught half-way: the signal comes once the temporary
    // file beside OUT exists. Job control (set -m) gives the background
    // render the default dispositions a shell would otherwise take from it.
    const auto in = file ("in.wav");
    writeAudio (in, programme (2, 44100 * 120, 44100.0), 44100.0, 16);
    const auto before = fileNames();

    for (const auto* signal : {"HUP", "INT", "QUIT", "TERM", "USR1", "USR2", "PIPE", "ALRM", "XCPU", "VTALRM", "PROF",
                               "IO", "PWR", "RTMIN+3"})
    {
        SCOPED_TRACE (signal);
        const auto result = shell (juce::String ("set -m; \"$R\" \"$D/in.wav\" \"$D/out.wav\" & pid=$!; "
                                                 "for i in $(seq 1 2000); do ls -A \"$D\" | grep -q '^\\.' && break; "
                                                 "sleep 0.01; done; kill -") +
                                       signal + " $pid; wait $pid",
                                   dir);
        EXPECT_EQ (result.exitCode, 1) << result.output;
        EXPECT_TRUE (result.output.contains ("interrupted; nothing was written")) << result.output;
        EXPECT_EQ (fileNames(), before);
    }
}

TEST_F (RenderBinary, OfTwoRendersToOneNewOutputOnlyOneWrites)
{
    // Both start before either ends; the one that finishes second finds OUT
    // there and must not replace it. (Should one start only after the other
    // ended, it is refused at the start: either way one wins.)
    const auto in = file ("in.wav");
    writeAudio (in, programme (2, 44100 * 10, 44100.0), 44100.0, 16);
    const auto result = shell ("\"$R\" \"$D/in.wav\" \"$D/out.wav\" --set mix=0.2 > \"$D/a.log\" 2>&1 & a=$!; "
                               "\"$R\" \"$D/in.wav\" \"$D/out.wav\" --set mix=0.9 > \"$D/b.log\" 2>&1 & b=$!; "
                               "wait $a; echo \"a=$?\"; wait $b; echo \"b=$?\"",
                               dir);
    const auto a = file ("a.log").loadFileAsString(), b = file ("b.log").loadFileAsString();
    const auto aWon = result.output.contains ("a=0"), bWon = result.output.contains ("b=0");
    EXPECT_NE (aWon, bWon) << result.output << a << b;
    const auto& loser = aWon ? b : a;
    EXPECT_TRUE (loser.contains ("appeared while this ran and was left as it is") ||
                 loser.contains ("exists (use --force to replace it)"))
        << loser;
    EXPECT_EQ (loser.trimEnd().indexOfChar ('\n'), -1) << loser;

    // OUT is the winner's render, whole.
    const auto rendered = readAudio (file ("out.wav"));
    EXPECT_EQ (rendered.samples.getNumSamples(), 44100 * 10);
    const auto mix = aWon ? 0.2f : 0.9f;
    const auto expected = processDirectly (readAudio (in).samples, 44100.0, 512,
                                           [mix] (kestrune::KestruneProcessor& p) { setParameter (p, "mix", mix); });
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (rendered.samples.getSample (ch, i) - expected.getSample (ch, i)));
    EXPECT_LE (worst, 1.0f / 32768.0f);
    EXPECT_EQ (fileNames(), juce::StringArray ({"a.log", "b.log", "in.wav", "out.wav"}));
}

} // namespace
