#include "TestDisplay.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

namespace
{
// The plug-in's windows live in their host's X connection, and the host decides
// what an X error does. Like most hosts, the tests carry on: a window manager
// atom that does not exist on a bare server is no reason to stop.
int carryOnAfterXError (Display*, XErrorEvent*) { return 0; }
} // namespace

// Starts Xvfb on the given display number; the name of the display once it
// accepts connections, or nothing when the number is taken.
std::string TestDisplay::startServer (int number)
{
    int fds[2];
    if (pipe (fds) != 0)
        return {};

    const auto display = ":" + std::to_string (number);
    server = fork();
    if (server == 0)
    {
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        dup2 (fds[1], STDOUT_FILENO);
        dup2 (open ("/dev/null", O_WRONLY), STDERR_FILENO);
        execlp ("Xvfb", "Xvfb", display.c_str(), "-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
                nullptr);
        _exit (127);
    }
    close (fds[1]);

    // The server writes its display number once it accepts connections, and
    // exits without a word when the number is taken.
    std::string written;
    char c = 0;
    while (server > 0 && read (fds[0], &c, 1) == 1 && c != '\n')
        written += c;
    close (fds[0]);

    if (written.empty() && server > 0)
    {
        waitpid (server, nullptr, 0);
        server = -1;
    }
    return written.empty() ? std::string() : display;
}

// Display :0 is left alone. The framework opens :0 in any process that loads
// the bundle without DISPLAY set, so a private server there would take in test
// programs running beside this one and drop them when it goes.
TestDisplay::TestDisplay()
{
    for (int number = 1; number < 100 && name.empty(); ++number)
        name = startServer (number);

    if (name.empty())
        return;

    setenv ("DISPLAY", name.c_str(), 1);
    XSetErrorHandler (carryOnAfterXError);
}

TestDisplay::~TestDisplay()
{
    if (server <= 0)
        return;

    kill (server, SIGTERM);
    waitpid (server, nullptr, 0);
}

int runTestsOnPrivateDisplay (int argc, char** argv, const std::function<void()>& beforeRun)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Listing the tests needs no display.
    if (::testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    const TestDisplay display;
    if (! display.isRunning())
    {
        std::fprintf (stderr, "Could not start Xvfb for the window tests (scripts/setup.sh installs it)\n");
        return EXIT_FAILURE;
    }

    if (beforeRun)
        beforeRun();

    return RUN_ALL_TESTS();
}
