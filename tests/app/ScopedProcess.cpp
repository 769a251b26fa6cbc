/*
 * Runs a child process by fork and exec and reaps it with non-blocking waitpid polls. `exitCode`
 * is set by the poll that reaps the child; after that the methods answer from it and no longer
 * signal or wait for the pid, which the system may reuse. If fork fails, isRunning() is false and
 * terminate() returns -1.
 */
#include "ScopedProcess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kestrune::test
{

ScopedProcess::ScopedProcess (const std::vector<std::string>& args, const Environment& environment,
                              const std::string& logFile, int inheritedFd)
{
    // Built before the fork, so the child need not allocate for it; the pointers borrow the
    // strings in `args`.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    pid = fork();
    if (pid != 0)
        return;

    // In the child: only async-signal-safe work until exec, apart from setenv,
    // which is safe here because the child has a single thread.
    for (const auto& [name, value] : environment)
        setenv (name.c_str(), value.c_str(), 1);

    const int log = open (logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log >= 0)
    {
        dup2 (log, STDOUT_FILENO);
        dup2 (log, STDERR_FILENO);
    }
    const int devNull = open ("/dev/null", O_RDONLY);
    if (devNull >= 0)
        dup2 (devNull, STDIN_FILENO);

    for (int fd = 3; fd < 1024; ++fd)
        if (fd != inheritedFd)
            close (fd);

    setpgid (0, 0);
    // A test that crashes takes its servers with it (SIGKILL: jackd waits
    // for a vanished client's timeout after SIGTERM).
    prctl (PR_SET_PDEATHSIG, SIGKILL);
    execvp (argv[0], argv.data());
    // Reached only if exec fails. _exit skips the exit handlers and stream buffers copied from the
    // parent.
    _exit (127);
}

ScopedProcess::~ScopedProcess()
{
    if (pid > 0 && !exitCode)
        terminate();
}

bool ScopedProcess::isRunning()
{
    return pid > 0 && !waitForExit (0);
}

std::optional<int> ScopedProcess::waitForExit (int timeoutMs)
{
    if (exitCode || pid <= 0)
        return exitCode;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        int status = 0;
        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
            exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            return exitCode;
        }
        // Checked after the poll, so a timeout of 0 still polls once, as isRunning() needs.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}

int ScopedProcess::terminate()
{
    if (pid <= 0)
        return -1;
    if (!exitCode)
    {
        kill (pid, SIGTERM);
        if (!waitForExit (2000))
        {
            kill (pid, SIGKILL);
            waitForExit (10000);
        }
    }
    return exitCode.value_or (-1);
}

} // namespace kestrune::test
