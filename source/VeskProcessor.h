#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// A chain of three echo voices. Each voice records its input into a
// half-second stereo line, adds geometrically decaying taps and a pitched read
// of the line, blends with the dry input and soft-clips; voice 2 takes voice
// 1's output and voice 3 takes voice 2's.
class VeskProcessor : public juce::AudioProcessor
{
public:
    static constexpr int kNumVoices = 3;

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
    std::array<std::atomic<float>, kNumVoices> repeats { 4.0f, 4.0f, 4.0f };
    std::array<std::atomic<float>, kNumVoices> decay { 0.6f, 0.5f, 0.4f };
    std::array<std::atomic<float>, kNumVoices> pitch { 0.0f, 3.0f, -2.0f };
    std::atomic<float> mix { 0.5f };

    // Read-only views of the engine's state, for tests and tools.
    double getSampleRateInUse() const noexcept { return sampleRate; }
    const juce::AudioBuffer<float>& getDelayLine (int voice) const noexcept { return delayBuffers[(size_t) voice]; }
    int getDelayLength (int voice) const noexcept { return delayLengths[(size_t) voice]; }
    int getWritePosition (int voice) const noexcept { return writePositions[(size_t) voice]; }
    float getReadPosition (int voice) const noexcept { return readPositions[(size_t) voice]; }

private:
    void processVoice (int voice, float* left, float* right, int numSamples) noexcept;

    double sampleRate = 44100.0;
    std::array<juce::AudioBuffer<float>, kNumVoices> delayBuffers;
    std::array<int, kNumVoices> writePositions {};
    std::array<int, kNumVoices> delayLengths {};
    std::array<float, kNumVoices> readPositions {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskProcessor)
};
