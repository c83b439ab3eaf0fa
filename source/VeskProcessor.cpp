#include "VeskProcessor.h"

#include "NumberText.h"
#include "VeskEditor.h"

#include <algorithm>

VeskProcessor::VeskProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    for (auto& setting : savedSettings())
        setting.value.store (setting.initial, std::memory_order_relaxed);
}

VeskProcessor::~VeskProcessor() = default;

const juce::String VeskProcessor::getName() const { return "Wendlebox Vesk Vesk Vesk"; }

void VeskProcessor::prepareToPlay (double newSampleRate, int) { kernel.prepare (newSampleRate); }

void VeskProcessor::releaseResources() { kernel.clear(); }

void VeskProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // No channel to work on: hand the block back untouched.
    if (buffer.getNumChannels() < 1)
        return;

    kernel.process (buffer.getWritePointer (0), buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr,
                    buffer.getNumSamples());
}

double VeskProcessor::getTailLengthSeconds() const { return kTailSeconds; }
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

float VeskProcessor::heldToRange (float value, const SettingRange& range) noexcept
{
    // The knobs snap through the framework's range in double precision and
    // store the result as a float; the same steps give the same bits.
    const juce::NormalisableRange<double> knob { range.minimum, range.maximum, range.step };
    return (float) knob.snapToLegalValue ((double) value);
}

// The ten settings under the names the saved state gives them, with the
// values a new instance starts from.
std::array<VeskProcessor::SavedSetting, VeskProcessor::kNumSettings> VeskProcessor::savedSettings()
{
    return { {
        { "repeats1", repeats[0], kRepeatsRange, 4.0f },
        { "repeats2", repeats[1], kRepeatsRange, 4.0f },
        { "repeats3", repeats[2], kRepeatsRange, 4.0f },
        { "decay1", decay[0], kDecayRange, 0.6f },
        { "decay2", decay[1], kDecayRange, 0.5f },
        { "decay3", decay[2], kDecayRange, 0.4f },
        { "pitch1", pitch[0], kPitchRange, 0.0f },
        { "pitch2", pitch[1], kPitchRange, 3.0f },
        { "pitch3", pitch[2], kPitchRange, -2.0f },
        { "mix", mix, kMixRange, 0.5f },
    } };
}

namespace
{
constexpr auto kStateTag = "VeskVeskVesk";
constexpr auto kStateVersion = "1";

// A valid state is a few hundred bytes. Anything far larger is not ours, and
// is refused before the XML parser walks it.
constexpr int kMaxStateBytes = 4096;

// Ours is plain ASCII behind the binary form's eight bytes of header, so any
// other byte marks a share that is not ours, refused before it is parsed.
bool isPlainText (const void* data, int sizeInBytes)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    return std::none_of (bytes + std::min (sizeInBytes, 8), bytes + sizeInBytes,
                         [] (unsigned char byte) { return byte >= 0x80; });
}

} // namespace

// The settings, in the framework's binary XML form; the host's wrapper adds
// its own trailer (the bypass switch) behind them.
void VeskProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement state (kStateTag);
    state.setAttribute ("version", kStateVersion);
    for (const auto& setting : savedSettings())
        state.setAttribute (setting.attribute, NumberText::exactText (setting.value.load (std::memory_order_relaxed)));

    copyXmlToBinary (state, destData);
}

// An empty share comes from a project saved before the settings were kept: it
// means the initial settings. A share that is ours sets all ten, each held to
// its knob's range and step. Anything else is refused whole and changes nothing.
void VeskProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto settings = savedSettings();
    std::array<float, kNumSettings> values {};

    if (sizeInBytes <= 0)
    {
        for (size_t i = 0; i < settings.size(); ++i)
            values[i] = settings[i].initial;
    }
    else
    {
        if (sizeInBytes > kMaxStateBytes || ! isPlainText (data, sizeInBytes))
            return;

        const auto state = getXmlFromBinary (data, sizeInBytes);
        if (state == nullptr || ! state->hasTagName (kStateTag) ||
            state->getStringAttribute ("version") != kStateVersion)
            return;

        for (size_t i = 0; i < settings.size(); ++i)
        {
            const auto value =
                NumberText::parseFloat (state->getStringAttribute (settings[i].attribute).trim().toStdString());
            if (! value.has_value())
                return;
            values[i] = heldToRange (*value, settings[i].range);
        }
    }

    for (size_t i = 0; i < settings.size(); ++i)
        settings[i].value.store (values[i], std::memory_order_relaxed);

    if (auto* editor = dynamic_cast<VeskEditor*> (getActiveEditor()))
        editor->showSettings();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VeskProcessor(); }
