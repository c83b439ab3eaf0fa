#pragma once

#include "EchoKernel.h"
#include "Settings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// A chain of three echo voices. Each voice records its input into a
// half-second stereo line, adds geometrically decaying taps and a pitched read
// of the line, blends with the dry input and soft-clips; voice 2 takes voice
// 1's output and voice 3 takes voice 2's. The echo itself is the kernel's; the
// processor is what the host sees of it: buses, lifecycle, programs and state.
class VeskProcessor : public juce::AudioProcessor
{
public:
    static constexpr int kNumVoices = EchoKernel::kNumVoices;
    static constexpr double kLineSeconds = EchoKernel::kLineSeconds;

    // A voice's echoes end within its line and the voices run in series, so
    // the last echo of a sound dies three line lengths after it.
    static constexpr double kTailSeconds = kNumVoices * kLineSeconds;

    VeskProcessor();
    ~VeskProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;

    // What processBlock does, through some of the voices only. Calls for
    // ranges that share no voice may run at once on different threads, each
    // on a block of its own: vesk-render runs the chain as a pipeline, each
    // voice a chunk of blocks behind the one before (EchoKernel::process).
    void processVoices (juce::AudioBuffer<float>& buffer, EchoKernel::VoiceRange voices) noexcept;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The settings, one per row of the table (Settings.h). The editor writes
    // them on the message thread while the audio thread reads them: each one
    // is a lone atomic, read and written with relaxed ordering, since no
    // setting depends on another.
    SettingValues<std::atomic<float>> settings;

    // A voice's setting, or one of every voice.
    std::atomic<float>& setting (float VoiceSettings::*field, int voice = Settings::kEveryVoice) noexcept
    {
        return settings[(size_t) Settings::indexOf (field, voice)];
    }
    const std::atomic<float>& setting (float VoiceSettings::*field, int voice = Settings::kEveryVoice) const noexcept
    {
        return settings[(size_t) Settings::indexOf (field, voice)];
    }

    // All of them at once, as a command line or a test gives them.
    void applySettings (const EchoSettings& newSettings) noexcept;

    // Tells whoever shows the settings, on the message thread, that a loaded
    // state replaced them; the window listens while it is open.
    juce::ChangeBroadcaster settingsReplaced;

    // Read-only views of the echo's state, for tests and tools. A voice's
    // line is shown as a buffer of its two sides, none before the first
    // prepareToPlay.
    double getSampleRateInUse() const noexcept { return kernel.getSampleRate(); }
    juce::AudioBuffer<float> getDelayLine (int voice) const noexcept;
    int getDelayLength (int voice) const noexcept { return kernel.getVoice (voice).getLength(); }
    int getWritePosition (int voice) const noexcept { return kernel.getVoice (voice).getWritePosition(); }
    float getReadPosition (int voice) const noexcept { return kernel.getVoice (voice).getReadPosition(); }

    // The kernel runs the fastest copy of its loops this machine has; tests
    // and the benchmark pick one.
    void useKernelPath (EchoKernel::Path path) noexcept { kernel.usePath (path); }
    // The kernel skips runs it knows come out silent; tests turn that off to
    // compare.
    void skipSilentRuns (bool shouldSkip) noexcept { kernel.skipSilentRuns (shouldSkip); }

private:
    EchoKernel kernel { settings };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskProcessor)
};
