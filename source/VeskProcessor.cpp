#include "VeskProcessor.h"

#include "NumberText.h"
#include "VeskEditor.h"

#include <algorithm>

VeskProcessor::VeskProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    applySettings (EchoSettings {});
}

VeskProcessor::~VeskProcessor() = default;

const juce::String VeskProcessor::getName() const { return "Wendlebox Vesk Vesk Vesk"; }

void VeskProcessor::prepareToPlay (double newSampleRate, int) { kernel.prepare (newSampleRate); }

void VeskProcessor::releaseResources() { kernel.clear(); }

void VeskProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) { processVoices (buffer, {}); }

void VeskProcessor::processVoices (juce::AudioBuffer<float>& buffer, EchoKernel::VoiceRange voices) noexcept
{
    // Flushed on the calling thread, whichever runs the voices.
    juce::ScopedNoDenormals noDenormals;

    // No channel to work on: hand the block back untouched.
    if (buffer.getNumChannels() < 1)
        return;

    kernel.process (buffer.getWritePointer (0), buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr,
                    buffer.getNumSamples(), voices);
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

void VeskProcessor::applySettings (const EchoSettings& newSettings) noexcept
{
    for (const auto& setting : Settings::kAll)
        settingIn (settings, setting).store (settingIn (newSettings, setting), std::memory_order_relaxed);
}

juce::AudioBuffer<float> VeskProcessor::getDelayLine (int voice) const noexcept
{
    const auto& echoVoice = kernel.getVoice (voice);
    if (echoVoice.getLength() < 1)
        return {};

    // A view of the voice's own memory, never written through.
    std::array<float*, 2> sides { const_cast<float*> (echoVoice.getLine (0)),
                                  const_cast<float*> (echoVoice.getLine (1)) };
    return { sides.data(), 2, echoVoice.getLength() };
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
    for (const auto& setting : Settings::kAll)
        state.setAttribute (setting.attribute,
                            NumberText::exactText (settingIn (settings, setting).load (std::memory_order_relaxed)));

    copyXmlToBinary (state, destData);
}

// An empty share comes from a project saved before the settings were kept: it
// means the initial settings. A share that is ours sets every setting it
// holds, each held to its knob's range and step, and a setting it does not
// hold (one added after the project was saved) keeps its initial value, so a
// new setting never orphans a saved project. Anything else, an attribute that
// is not a number included, is refused whole and changes nothing.
void VeskProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    EchoSettings restored;

    // An empty share keeps the initial settings that a new one holds.
    if (sizeInBytes > 0)
    {
        if (sizeInBytes > kMaxStateBytes || ! isPlainText (data, sizeInBytes))
            return;

        const auto state = getXmlFromBinary (data, sizeInBytes);
        if (state == nullptr || ! state->hasTagName (kStateTag) ||
            state->getStringAttribute ("version") != kStateVersion)
            return;

        for (const auto& setting : Settings::kAll)
        {
            if (! state->hasAttribute (setting.attribute))
                continue;

            const auto value =
                NumberText::parseFloat (state->getStringAttribute (setting.attribute).trim().toStdString());
            if (! value.has_value())
                return;
            settingIn (restored, setting) = setting.range.held (*value);
        }
    }

    applySettings (restored);

    // The window may be touched on the message thread alone. Loaded there, as
    // most hosts load, the knobs turn before the call returns, as the
    // framework's own parameter attachments do it, rather than a moment later
    // with the old settings shown meanwhile; a notice still pending from
    // another thread is dropped, its settings shown now. From any other thread
    // the notice is posted, and loads close together reach the window as one.
    if (juce::MessageManager::existsAndIsCurrentThread())
        settingsReplaced.sendSynchronousChangeMessage();
    else
        settingsReplaced.sendChangeMessage();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VeskProcessor(); }
