// The window opened and closed many times, and several instances with their
// windows open at once, with audio running all the while, in-process on the
// private display that this program's main starts. The window's controls
// write the settings on the message thread (this thread) while each instance's
// audio thread reads them, and states loaded on a host's thread of its own
// reach the window on the message thread; the ThreadSanitizer build runs these
// tests too.

#include "GuiTest.h"
#include "ReliabilitySupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
// Blocks of noise through one processor on a thread of its own, without pause,
// as a host's audio thread runs them.
class AudioThread
{
public:
    explicit AudioThread (VeskProcessor& processorToRun, unsigned seed)
        : processor (processorToRun), thread ([this, seed] { run (seed); })
    {
    }

    ~AudioThread() { stopAndWait(); }

    void stopAndWait()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

    int getBlocks() const { return blocks; }
    bool allOutputSound() const { return sound; }

private:
    void run (unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_int_distribution<int> blockSizes (1, 512);
        const auto noise = makeNoise (512, seed);
        juce::AudioBuffer<float> buffer (2, 512);

        while (! stop)
        {
            if (! processNoiseBlock (processor, noise, buffer, blockSizes (rng)))
                sound = false;
            ++blocks;
        }
    }

    VeskProcessor& processor;
    std::atomic<bool> stop { false }, sound { true };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};

// A host's thread of its own stepping through saved states, one every few
// milliseconds, until it is stopped. Loaded without pause, the notices would
// come as fast as the window shows them, and the framework's queue would keep
// the message thread delivering them until the loads stop.
class LoadingThread
{
public:
    LoadingThread (VeskProcessor& processorToLoad, unsigned seed)
        : processor (processorToLoad), thread ([this, seed] { run (seed); })
    {
    }

    ~LoadingThread() { stopAndWait(); }

    void stopAndWait()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

private:
    void run (unsigned seed)
    {
        std::mt19937 rng (seed);
        while (! stop)
        {
            const auto state = randomSavedState (rng);
            processor.setStateInformation (state.getData(), (int) state.getSize());
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    VeskProcessor& processor;
    std::atomic<bool> stop { false };
    std::thread thread;
};

std::vector<juce::Slider*> controlsOf (juce::Component& parent)
{
    std::vector<juce::Slider*> found;
    for (auto* child : parent.getChildren())
    {
        if (auto* slider = dynamic_cast<juce::Slider*> (child))
            found.push_back (slider);
        const auto inner = controlsOf (*child);
        found.insert (found.end(), inner.begin(), inner.end());
    }
    return found;
}

// Opens the window as the wrapper does, and shows it on the display.
std::unique_ptr<juce::AudioProcessorEditor> openWindow (VeskProcessor& p)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    if (editor != nullptr)
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
    }
    return editor;
}

// Turns every control to random places within its range, as a user dragging
// them does; each change runs the control's handler on this thread.
void turnControls (juce::AudioProcessorEditor& editor, std::mt19937& rng, int turns)
{
    const auto controls = controlsOf (editor);
    if (controls.empty())
        return;
    std::uniform_int_distribution<size_t> pick (0, controls.size() - 1);
    std::uniform_real_distribution<double> place (0.0, 1.0);
    for (int t = 0; t < turns; ++t)
    {
        auto& control = *controls[pick (rng)];
        control.setValue (control.proportionOfLengthToValue (place (rng)), juce::sendNotificationSync);
    }
}

SettingValues<float> settingsOf (const VeskProcessor& p)
{
    SettingValues<float> s {};
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = p.settings[i].load();
    return s;
}

// The settings the processor holds now.
EchoSettings heldBy (const VeskProcessor& p)
{
    EchoSettings settings;
    for (const auto& setting : Settings::kAll)
        settingIn (settings, setting) = settingIn (p.settings, setting).load();
    return settings;
}

// Each knob against the setting it shows; a knob holds its value as a double.
::testing::AssertionResult knobsShow (juce::Component& editor, const EchoSettings& settings)
{
    for (const auto& setting : Settings::kAll)
    {
        const auto shown = findControl (editor, setting.caption).knob.getValue();
        const auto expected = settingIn (settings, setting);
        if (std::abs (shown - expected) > 1.0e-6)
            return ::testing::AssertionFailure() << setting.caption << " shows " << shown << " instead of " << expected;
    }
    return ::testing::AssertionSuccess();
}

TEST (EditorReliability, OpensAndClosesTwoHundredTimesWhileAudioRuns)
{
    VeskProcessor p;
    p.prepareToPlay (48000.0, 512);
    AudioThread audio (p, 1);
    std::mt19937 rng (2);
    const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();

    for (int opening = 0; opening < 200; ++opening)
    {
        auto editor = openWindow (p);
        ASSERT_NE (editor, nullptr) << "opening " << opening;
        ASSERT_EQ (p.getActiveEditor(), editor.get());
        turnControls (*editor, rng, 5);
        deliverPendingMessages();

        editor.reset();
        ASSERT_EQ (p.getActiveEditor(), nullptr) << "opening " << opening;
        ASSERT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore) << "opening " << opening;
    }

    audio.stopAndWait();
    EXPECT_GT (audio.getBlocks(), 0);
    EXPECT_TRUE (audio.allOutputSound());
    EXPECT_TRUE (positionsInsideLines (p));
}

TEST (EditorReliability, SeveralInstancesWithOpenWindowsAndRunningAudio)
{
    constexpr int kInstances = 4;
    std::array<VeskProcessor, kInstances> processors;
    std::vector<std::unique_ptr<AudioThread>> audio;
    std::vector<std::unique_ptr<juce::AudioProcessorEditor>> windows;
    for (int i = 0; i < kInstances; ++i)
    {
        auto& p = processors[(size_t) i];
        p.prepareToPlay (44100.0, 512);
        audio.push_back (std::make_unique<AudioThread> (p, 10u + (unsigned) i));
        windows.push_back (openWindow (p));
        ASSERT_NE (windows.back(), nullptr);
    }
    deliverPendingMessages();

    // Each instance's controls write that instance's settings and no other's.
    std::mt19937 rng (3);
    for (int round = 0; round < 20; ++round)
    {
        for (size_t i = 0; i < kInstances; ++i)
        {
            std::array<std::array<float, 10>, kInstances> before;
            for (size_t j = 0; j < kInstances; ++j)
                before[j] = settingsOf (processors[j]);

            turnControls (*windows[i], rng, 10);
            deliverPendingMessages();

            for (size_t j = 0; j < kInstances; ++j)
            {
                if (j == i)
                    continue;
                ASSERT_EQ (settingsOf (processors[j]), before[j]) << "instance " << i << " changed " << j;
            }
        }
    }

    windows.clear();
    for (size_t i = 0; i < kInstances; ++i)
    {
        audio[i]->stopAndWait();
        EXPECT_GT (audio[i]->getBlocks(), 0);
        EXPECT_TRUE (audio[i]->allOutputSound()) << "instance " << i;
        EXPECT_TRUE (positionsInsideLines (processors[i])) << "instance " << i;
    }
}

// The control handlers store into the settings while the audio thread reads
// them without pause: under ThreadSanitizer any non-atomic access is reported.
TEST (EditorThreadSafety, ControlHandlersWriteWhileAudioReads)
{
    VeskProcessor p;
    p.prepareToPlay (48000.0, 512);
    AudioThread audio (p, 4);
    auto editor = openWindow (p);
    ASSERT_NE (editor, nullptr);
    ASSERT_FALSE (controlsOf (*editor).empty()) << "the window has no controls to turn";

    std::mt19937 rng (5);
    for (int round = 0; round < 200; ++round)
    {
        turnControls (*editor, rng, 20);
        deliverPendingMessages();
    }
    editor.reset();

    audio.stopAndWait();
    EXPECT_GT (audio.getBlocks(), 0);
    EXPECT_TRUE (audio.allOutputSound());
}

// A host that loads a project on a thread of its own: that thread leaves the
// window alone, and every knob shows the loaded settings once the message
// thread has run.
TEST (EditorThreadSafety, StateLoadedOnAnotherThreadReachesTheKnobsOnTheMessageThread)
{
    VeskProcessor p;
    const auto editor = openWindow (p);
    ASSERT_NE (editor, nullptr);
    const auto state = savedState (changedSettings());

    std::thread host ([&] { p.setStateInformation (state.getData(), (int) state.getSize()); });
    host.join();
    EXPECT_TRUE (knobsShow (*editor, EchoSettings {})) << "the loading thread turned the knobs";

    deliverPendingMessages();
    EXPECT_TRUE (knobsShow (*editor, changedSettings()));
}

// States loaded one after another on a host's thread while the window opens
// and closes and the audio runs: the open window follows them, and shows the
// last once the loads stop.
TEST (EditorThreadSafety, WindowFollowsStatesLoadedOnAnotherThread)
{
    VeskProcessor p;
    p.prepareToPlay (48000.0, 512);
    AudioThread audio (p, 6);
    LoadingThread host (p, 7);

    for (int opening = 0; opening < 20; ++opening)
    {
        auto editor = openWindow (p);
        ASSERT_NE (editor, nullptr) << "opening " << opening;
        for (int round = 0; round < 10; ++round)
            deliverPendingMessages();
    }

    const auto editor = openWindow (p);
    ASSERT_NE (editor, nullptr);
    EXPECT_TRUE (deliverMessagesUntil ([&] { return ! knobsShow (*editor, EchoSettings {}); }))
        << "the window showed no loaded state";

    host.stopAndWait();
    deliverPendingMessages();
    EXPECT_TRUE (knobsShow (*editor, heldBy (p)));

    audio.stopAndWait();
    EXPECT_TRUE (audio.allOutputSound());
}
} // namespace
