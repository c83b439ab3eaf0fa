// The entry point of the window tests: a private virtual X display for this
// process alone, the framework's GUI on top of it, then the tests. Machines
// without a screen (CI) run them the same way as desktops do.
#include "GuiTest.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

namespace juce::detail
{
// The framework's own step of its message loop (there is no public call that
// runs the loop for a while when modal loops are off, as in a plug-in).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

void deliverPendingMessages()
{
    // Messages are delivered in order, so once this one has arrived, so has
    // everything posted before it.
    auto arrived = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([arrived] { *arrived = true; });

    while (! *arrived)
        juce::detail::dispatchNextMessageOnSystemQueue (false);
}

bool deliverMessagesUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition() && juce::Time::getMillisecondCounter() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

    return condition();
}

namespace
{
// An Xvfb server on a display number that the server picks itself, so that
// test processes running side by side never share or fight over a display. It
// goes when this process goes, even if a test crashes it.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        int fds[2];
        if (pipe (fds) != 0)
            return;

        server = fork();
        if (server == 0)
        {
            prctl (PR_SET_PDEATHSIG, SIGTERM);
            dup2 (fds[1], STDOUT_FILENO);
            const auto devNull = open ("/dev/null", O_WRONLY);
            dup2 (devNull, STDERR_FILENO);
            execlp ("Xvfb", "Xvfb", "-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", nullptr);
            _exit (127);
        }
        close (fds[1]);

        // The server writes its display number once it accepts connections.
        std::string number;
        char c = 0;
        while (server > 0 && read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close (fds[0]);

        if (! number.empty())
            name = ":" + number;
    }

    ~VirtualDisplay()
    {
        if (server <= 0)
            return;

        kill (server, SIGTERM);
        waitpid (server, nullptr, 0);
    }

    const std::string& getName() const { return name; }

private:
    pid_t server = -1;
    std::string name;
};

// The plug-in's windows live in their host's X connection, and the host decides
// what an X error does. Like most hosts, this one carries on: a window manager
// atom that does not exist on a bare server is no reason to stop.
int carryOnAfterXError (Display*, XErrorEvent*) { return 0; }

class GuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { gui.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Listing the tests needs no display.
    if (::testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    const VirtualDisplay display;
    if (display.getName().empty())
    {
        std::fprintf (stderr, "Could not start Xvfb for the window tests (scripts/setup.sh installs it)\n");
        return EXIT_FAILURE;
    }

    setenv ("DISPLAY", display.getName().c_str(), 1);
    XSetErrorHandler (carryOnAfterXError);
    ::testing::AddGlobalTestEnvironment (new GuiEnvironment());
    return RUN_ALL_TESTS();
}
