#pragma once

#include "EchoKernel.h"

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

    // The range and step of each setting, as the window's knobs offer them. A
    // loaded state is held to them too, so the audio thread never sees a value
    // that the window could not show.
    struct SettingRange
    {
        double minimum, maximum, step;
    };
    static constexpr SettingRange kRepeatsRange { 1.0, 16.0, 1.0 };
    static constexpr SettingRange kDecayRange { 0.0, 0.95, 0.01 };
    static constexpr SettingRange kPitchRange { -12.0, 12.0, 1.0 };
    static constexpr SettingRange kMixRange { 0.0, 1.0, 0.01 };

    // The nearest value a knob with this range can take, as a setting holds it.
    static float heldToRange (float value, const SettingRange& range) noexcept;

    VeskProcessor();
    ~VeskProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;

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

    // The settings. The editor writes them on the message thread while the
    // audio thread reads them: each one is a lone atomic, read and written with
    // relaxed ordering, since no setting depends on another.
    std::array<std::atomic<float>, kNumVoices> repeats;
    std::array<std::atomic<float>, kNumVoices> decay;
    std::array<std::atomic<float>, kNumVoices> pitch;
    std::atomic<float> mix;

    // Read-only views of the echo's state, for tests and tools.
    double getSampleRateInUse() const noexcept { return kernel.getSampleRate(); }
    const juce::AudioBuffer<float>& getDelayLine (int voice) const noexcept { return kernel.getDelayLine (voice); }
    int getDelayLength (int voice) const noexcept { return kernel.getDelayLength (voice); }
    int getWritePosition (int voice) const noexcept { return kernel.getWritePosition (voice); }
    float getReadPosition (int voice) const noexcept { return kernel.getReadPosition (voice); }

    // The kernel runs the fastest copy of its loops this machine has; tests
    // and the benchmark pick one.
    void useKernelPath (EchoKernel::Path path) noexcept { kernel.usePath (path); }
    EchoKernel::Path getKernelPath() const noexcept { return kernel.getPath(); }

private:
    static constexpr int kNumSettings = 3 * kNumVoices + 1;

    // One setting as the saved state knows it.
    struct SavedSetting
    {
        const char* attribute;
        std::atomic<float>& value;
        SettingRange range;
        float initial;
    };

    std::array<SavedSetting, kNumSettings> savedSettings();

    EchoKernel kernel { { repeats, decay, pitch, mix } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskProcessor)
};
