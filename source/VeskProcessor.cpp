#include "VeskProcessor.h"

#include "VeskEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kMaxTaps = 16;
constexpr float kPitchedWeight = 0.7f;
constexpr float kTapWeight = 0.3f;
constexpr float kDrive = 0.85f;
constexpr float kMaxPitchSemitones = 12.0f;

// The editor keeps repeats within 1 to 16; anything else that reaches the
// audio thread (NaN included) still gives a bounded, valid tap count.
int tapCountFor (float repeatsSetting) noexcept
{
    if (! (repeatsSetting >= 2.0f))
        return 1;

    if (repeatsSetting >= (float) kMaxTaps)
        return kMaxTaps;

    return (int) repeatsSetting;
}

// The read head must stay a finite, non-negative position, so the transposition
// is held to the editor's range of an octave either way (NaN counts as none).
float pitchRatioFor (float semitones) noexcept
{
    if (std::isnan (semitones))
        semitones = 0.0f;

    return std::exp2 (std::clamp (semitones, -kMaxPitchSemitones, kMaxPitchSemitones) / 12.0f);
}

int lineLengthFor (double sampleRate) noexcept
{
    // Half a second, truncated; a rate below 2 Hz would give an empty line.
    return std::max (1, (int) (sampleRate * 0.5));
}

int wrapIndex (long long index, int length) noexcept
{
    const auto wrapped = index % length;
    return (int) (wrapped < 0 ? wrapped + length : wrapped);
}
} // namespace

VeskProcessor::VeskProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

VeskProcessor::~VeskProcessor() = default;

const juce::String VeskProcessor::getName() const { return "Wendlebox Vesk Vesk Vesk"; }

void VeskProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;

    for (int v = 0; v < kNumVoices; ++v)
    {
        const auto length = lineLengthFor (sampleRate);
        auto& line = delayBuffers[(size_t) v];
        delayLengths[(size_t) v] = length;

        if (line.getNumChannels() != 2 || line.getNumSamples() != length)
            line.setSize (2, length);

        line.clear();
        writePositions[(size_t) v] = 0;
    }
    // The read heads carry on from where the last block left them.
}

void VeskProcessor::releaseResources()
{
    for (int v = 0; v < kNumVoices; ++v)
    {
        delayBuffers[(size_t) v].clear();
        writePositions[(size_t) v] = 0;
    }
}

void VeskProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    // Nothing to do, or no line to do it with: hand the block back untouched.
    if (numChannels < 1 || numSamples < 1 || delayLengths[0] < 1)
        return;

    auto* left = buffer.getWritePointer (0);
    auto* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    for (int v = 0; v < kNumVoices; ++v)
        processVoice (v, left, right, numSamples);
}

// One voice over the whole block, in place. A one-channel block (right is
// null) is treated as the left side of a stereo block whose sides are equal.
void VeskProcessor::processVoice (int voice, float* left, float* right, int numSamples) noexcept
{
    const auto v = (size_t) voice;
    const auto length = delayLengths[v];
    const auto lengthAsFloat = (float) length;
    const auto tapCount = tapCountFor (repeats[v].load (std::memory_order_relaxed));
    const auto tapSpacing = (long long) (sampleRate * 0.125 / (double) (voice + 1));

    auto* lineLeft = delayBuffers[v].getWritePointer (0);
    auto* lineRight = delayBuffers[v].getWritePointer (1);
    auto write = writePositions[v];
    auto head = readPositions[v];

    // Each tap index trails the write position by a fixed distance, so it is
    // wrapped once here and then stepped along with the write position.
    std::array<int, kMaxTaps> tapIndex {};
    for (int n = 0; n < tapCount; ++n)
        tapIndex[(size_t) n] = wrapIndex ((long long) write - (long long) (n + 1) * tapSpacing, length);

    // Tap gains and the pitch ratio follow every change of their setting, but
    // are worked out again only when it changes.
    std::array<float, kMaxTaps> tapGain {};
    auto gainsDecay = std::numeric_limits<float>::quiet_NaN();
    auto ratioPitch = std::numeric_limits<float>::quiet_NaN();
    auto ratio = 1.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto inLeft = left[i];
        const auto inRight = right != nullptr ? right[i] : inLeft;
        lineLeft[write] = inLeft;
        lineRight[write] = inRight;

        const auto decaySetting = decay[v].load (std::memory_order_relaxed);
        if (! juce::exactlyEqual (decaySetting, gainsDecay))
        {
            gainsDecay = decaySetting;
            for (int n = 0; n < tapCount; ++n)
                tapGain[(size_t) n] = std::pow (decaySetting, (float) (n + 1));
        }

        auto tapsLeft = 0.0f;
        auto tapsRight = 0.0f;
        for (int n = 0; n < tapCount; ++n)
        {
            auto& index = tapIndex[(size_t) n];
            tapsLeft += tapGain[(size_t) n] * lineLeft[index];
            tapsRight += tapGain[(size_t) n] * lineRight[index];
            if (++index == length)
                index = 0;
        }

        const auto pitchSetting = pitch[v].load (std::memory_order_relaxed);
        if (! juce::exactlyEqual (pitchSetting, ratioPitch))
        {
            ratioPitch = pitchSetting;
            ratio = pitchRatioFor (pitchSetting);
        }

        head += ratio;
        if (head >= lengthAsFloat)
            head -= lengthAsFloat;

        const auto whole = (int) head;
        const auto a = whole % length;
        const auto b = a + 1 == length ? 0 : a + 1;
        const auto frac = head - (float) whole;
        const auto pitchedLeft = lineLeft[a] * (1.0f - frac) + lineLeft[b] * frac;
        const auto pitchedRight = lineRight[a] * (1.0f - frac) + lineRight[b] * frac;

        const auto wetLeft = kPitchedWeight * pitchedLeft + kTapWeight * tapsLeft;
        const auto wetRight = kPitchedWeight * pitchedRight + kTapWeight * tapsRight;
        const auto mixSetting = mix.load (std::memory_order_relaxed);

        left[i] = std::tanh (kDrive * ((1.0f - mixSetting) * inLeft + mixSetting * wetLeft));
        if (right != nullptr)
            right[i] = std::tanh (kDrive * ((1.0f - mixSetting) * inRight + mixSetting * wetRight));

        if (++write == length)
            write = 0;
    }

    writePositions[v] = write;
    readPositions[v] = head;
}

double VeskProcessor::getTailLengthSeconds() const { return 0.0; }
bool VeskProcessor::acceptsMidi() const { return false; }
bool VeskProcessor::producesMidi() const { return false; }
bool VeskProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* VeskProcessor::createEditor() { return new VeskEditor (*this); }
bool VeskProcessor::hasEditor() const { return true; }

// One program. It carries a name because hosts list it, and an unnamed entry
// shows as a blank preset (the VST3 validator rejects it outright).
int VeskProcessor::getNumPrograms() { return 1; }
int VeskProcessor::getCurrentProgram() { return 0; }
void VeskProcessor::setCurrentProgram (int) {}
const juce::String VeskProcessor::getProgramName (int index) { return index == 0 ? "Default" : juce::String(); }
void VeskProcessor::changeProgramName (int, const juce::String&) {}

// The settings live only in the running instance: nothing is saved or restored.
void VeskProcessor::getStateInformation (juce::MemoryBlock&) {}
void VeskProcessor::setStateInformation (const void*, int) {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VeskProcessor(); }
