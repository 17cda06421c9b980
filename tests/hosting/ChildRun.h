#pragma once

// Runs a program as a child process with a time limit and reports how it
// ended, a crash included (a signal, which JUCE's ChildProcess reports as
// exit code 0). Plain POSIX, so that the Unity host test needs no JUCE.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace hosting
{
struct ChildResult
{
    bool started = false;
    bool finished = false; // ended by itself within the limit
    int exitCode = -1;     // when it exited
    int signal = 0;        // when a signal ended it
    double wallMs = 0.0;
    std::string output;    // standard output and standard error

    bool exitedCleanly() const { return finished && signal == 0 && exitCode == 0; }

    std::string describe() const
    {
        if (! started)
            return "could not start";
        if (! finished)
            return "still running after " + std::to_string (wallMs / 1000.0) + " s (killed)";
        if (signal != 0)
            return "killed by signal " + std::to_string (signal);
        return "exit code " + std::to_string (exitCode);
    }
};

/** Runs `args` (args[0] is the program path) and waits at most `limitMs`; a
    child still running then is killed. */
inline ChildResult runChild (const std::vector<std::string>& args, double limitMs)
{
    ChildResult r;
    char outputPath[] = "/tmp/orbisona-child-XXXXXX";
    const int outputFd = mkstemp (outputPath);
    if (outputFd < 0)
        return r;

    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    const auto start = std::chrono::steady_clock::now();
    auto elapsedMs = [&] { return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count(); };

    const pid_t pid = fork();
    if (pid == 0)
    {
        // Only async-signal-safe calls between fork and exec.
        dup2 (outputFd, STDOUT_FILENO);
        dup2 (outputFd, STDERR_FILENO);
        const int null = open ("/dev/null", O_RDONLY);
        dup2 (null, STDIN_FILENO);
        execv (argv[0], argv.data());
        _exit (127);
    }
    close (outputFd);
    if (pid < 0)
    {
        unlink (outputPath);
        return r;
    }
    r.started = true;

    int status = 0;
    for (;;)
    {
        const pid_t done = waitpid (pid, &status, WNOHANG);
        if (done == pid)
        {
            r.finished = true;
            break;
        }
        if (elapsedMs() > limitMs)
        {
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    r.wallMs = elapsedMs();
    if (r.finished)
    {
        if (WIFEXITED (status))
            r.exitCode = WEXITSTATUS (status);
        else if (WIFSIGNALED (status))
            r.signal = WTERMSIG (status);
    }

    if (FILE* f = std::fopen (outputPath, "r"))
    {
        char buffer[4096];
        for (size_t n; (n = std::fread (buffer, 1, sizeof (buffer), f)) > 0;)
            r.output.append (buffer, n);
        std::fclose (f);
    }
    unlink (outputPath);
    return r;
}
} // namespace hosting
