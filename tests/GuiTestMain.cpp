// The entry point of the window tests: a private virtual X display for this
// process alone, the framework's GUI on top of it, then the tests. Machines
// without a screen (CI) run them the same way as desktops do.
#include "GuiTest.h"
#include "TestDisplay.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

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
    return runTestsOnPrivateDisplay (argc, argv, [] { ::testing::AddGlobalTestEnvironment (new GuiEnvironment()); });
}
