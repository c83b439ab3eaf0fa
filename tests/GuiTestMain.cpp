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
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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
// test processes running side by side never share or fight over a display.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        int fds[2];
        if (pipe (fds) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose (&actions, fds[0]);

        const char* args[] = { "Xvfb", "-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", nullptr };
        const auto spawned = posix_spawnp (&server, "Xvfb", &actions, nullptr, const_cast<char**> (args), environ) == 0;
        posix_spawn_file_actions_destroy (&actions);
        close (fds[1]);

        // The server writes its display number once it accepts connections.
        std::string number;
        char c = 0;
        while (spawned && read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close (fds[0]);

        if (! spawned)
            server = 0;
        else if (! number.empty())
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
    pid_t server = 0;
    std::string name;
};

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
    ::testing::AddGlobalTestEnvironment (new GuiEnvironment());
    return RUN_ALL_TESTS();
}
