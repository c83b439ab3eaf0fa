// The window opened and closed many times, and several instances with their
// windows open at once, with audio running all the while, in-process on the
// private display that this program's main starts. The window's controls
// write the settings on the message thread (this thread) while each instance's
// audio thread reads them; the ThreadSanitizer build runs these tests too.

#include "GuiTest.h"
#include "ReliabilitySupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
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

std::array<float, 10> settingsOf (const VeskProcessor& p)
{
    std::array<float, 10> s {};
    for (size_t v = 0; v < 3; ++v)
    {
        s[v] = p.setting (&VoiceSettings::repeats, v).load();
        s[3 + v] = p.setting (&VoiceSettings::decay, v).load();
        s[6 + v] = p.setting (&VoiceSettings::pitch, v).load();
    }
    s[9] = p.setting (&VoiceSettings::mix).load();
    return s;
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
} // namespace
