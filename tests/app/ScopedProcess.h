#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace kestrune::test
{

// A program the tests start (a server or the app under test) and stop again:
// ended with SIGTERM, and SIGKILL if it does not go, when the object goes.
class ScopedProcess
{
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    // Starts args[0] (looked up on PATH) with the test's environment plus
    // `environment`, writing its output to `logFile`. File descriptor
    // `inheritedFd`, when given, stays open in the child.
    ScopedProcess (const std::vector<std::string>& args, const Environment& environment, const std::string& logFile,
                   int inheritedFd = -1);
    ~ScopedProcess();

    ScopedProcess (const ScopedProcess&) = delete;
    ScopedProcess& operator= (const ScopedProcess&) = delete;

    bool isRunning();
    pid_t processId() const { return pid; }

    // The exit code (128 + signal number when a signal ended it), or nothing
    // when the process is still running after timeoutMs.
    std::optional<int> waitForExit (int timeoutMs);

    // SIGTERM, then SIGKILL after two seconds; returns the exit code.
    int terminate();

private:
    pid_t pid = -1;
    std::optional<int> exitCode;
};

} // namespace kestrune::test
