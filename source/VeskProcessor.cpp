#include "VeskProcessor.h"

#include "VeskEditor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

namespace
{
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

    if (repeatsSetting >= (float) VeskProcessor::kMaxTaps)
        return VeskProcessor::kMaxTaps;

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
    return std::max (1, (int) (sampleRate * VeskProcessor::kLineSeconds));
}

template <typename To, typename From> To bitCast (From value) noexcept
{
    static_assert (sizeof (To) == sizeof (From));
    To result;
    std::memcpy (&result, &value, sizeof (To));
    return result;
}

// Settings compare by their bits, so that a NaN counts as unchanged.
bool sameBits (float a, float b) noexcept { return bitCast<uint32_t> (a) == bitCast<uint32_t> (b); }

bool sameSetting (const std::atomic<float>& setting, float value) noexcept
{
    return sameBits (setting.load (std::memory_order_relaxed), value);
}
} // namespace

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

// The hyperbolic tangent of every sample, in a loop the compiler vectorises:
// tanh(x) = 1 - 2 / (e^2|x| + 1) with the sign of x, and e^2|x| as 2^k times a
// polynomial for 2^f on [-0.5, 0.5]. Its distance from std::tanh, as measured by
// the tests, is in docs/performance.md; infinities give +-1 and NaN stays NaN.
void VeskProcessor::tanhInPlace (float* samples, int numSamples) noexcept
{
    // Written on the bits, without branches or library calls, so that it vectorises.
    constexpr uint32_t signBit = 0x80000000u, infinityBits = 0x7f800000u;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto bits = bitCast<uint32_t> (samples[i]);
        const auto magnitudeBits = bits & ~signBit;
        const auto magnitude = bitCast<float> (magnitudeBits);
        const auto t = (magnitude < 9.5f ? magnitude : 9.5f) * 2.885390081777927f; // 2|x| log2(e); tanh(9.5) is 1
        const auto k = (int) (t + 0.5f);
        const auto f = t - (float) k;
        const auto p = ((((((1.535336188319500e-4f * f + 1.339887440266574e-3f) * f + 9.618437357674640e-3f) * f +
                           5.550332471162809e-2f) *
                              f +
                          2.402264791363012e-1f) *
                             f +
                         6.931472028550421e-1f) *
                            f +
                        1.0f);
        const auto e = p * bitCast<float> ((k + 127) << 23);
        const auto y = 1.0f - 2.0f / (e + 1.0f);
        const auto signedY = bitCast<uint32_t> (y) | (bits & signBit);
        samples[i] = bitCast<float> (magnitudeBits > infinityBits ? bits : signedY);
    }
}

// One voice over the whole block, in place. A one-channel block (right is
// null) is treated as the left side of a stereo block whose sides are equal.
//
// The block is worked through in runs over which decay, pitch and mix hold
// still, so every setting is still followed sample by sample. Each run is
// computed before it is recorded: a read of a position recorded earlier in
// the run comes from the run's own input, any other read from the line.
void VeskProcessor::processVoice (int voice, float* left, float* right, int numSamples) noexcept
{
    const auto v = (size_t) voice;
    const auto length = delayLengths[v];
    const auto tapCount = tapCountFor (repeats[v].load (std::memory_order_relaxed));
    const auto tapSpacing = (long long) (sampleRate * 0.125 / (double) (voice + 1));
    auto& cache = caches[v];

    std::array<int, kMaxTaps> tapDistance {};
    for (size_t n = 0; n < (size_t) tapCount; ++n)
        tapDistance[n] = (int) (((long long) n + 1) * tapSpacing % length);

    for (int start = 0; start < numSamples;)
    {
        const auto decaySetting = decay[v].load (std::memory_order_relaxed);
        const auto pitchSetting = pitch[v].load (std::memory_order_relaxed);
        const auto mixSetting = mix.load (std::memory_order_relaxed);
        // A run never records more than a line's length, however short the line.
        const auto limit = std::min ({ kRunLength, numSamples - start, length });
        auto count = 1;
        while (count < limit && sameSetting (decay[v], decaySetting) && sameSetting (pitch[v], pitchSetting) &&
               sameSetting (mix, mixSetting))
            ++count;

        if (! sameBits (decaySetting, cache.decay))
        {
            cache.decay = decaySetting;
            for (size_t n = 0; n < kMaxTaps; ++n)
                cache.gains[n] = std::pow (decaySetting, (float) (n + 1));
        }

        if (! sameBits (pitchSetting, cache.pitch))
        {
            cache.pitch = pitchSetting;
            cache.ratio = pitchRatioFor (pitchSetting);
        }

        std::array<float*, 2> io { left + start, right != nullptr ? right + start : nullptr };
        const Run run { voice, count, tapCount, tapDistance.data(), mixSetting };
        processRun (run, io);
        start += count;
    }
}

void VeskProcessor::processRun (const Run& run, std::array<float*, 2> io) noexcept
{
    const auto v = (size_t) run.voice;
    const auto length = delayLengths[v];
    const auto count = run.count;
    const auto write = writePositions[v];
    const auto& cache = caches[v];
    const auto numSides = io[1] != nullptr ? 2 : 1;
    std::array<float*, 2> lines { delayBuffers[v].getWritePointer (0), delayBuffers[v].getWritePointer (1) };

    std::copy_n (io[0], count, dry[0].data());
    std::copy_n (io[(size_t) numSides - 1], count, dry[1].data());

    for (size_t c = 0; c < (size_t) numSides; ++c)
    {
        std::fill_n (taps[c].data(), count, 0.0f);
        for (size_t n = 0; n < (size_t) run.tapCount; ++n)
            addTap (taps[c].data(), lines[c], dry[c].data(), run.tapDistance[n], cache.gains[n], write, length, count);
    }

    readPitchedHead (run.voice, count, numSides);

    const auto m = run.mix;
    for (size_t c = 0; c < (size_t) numSides; ++c)
    {
        auto* out = io[c];
        for (int i = 0; i < count; ++i)
            out[i] = kDrive * ((1.0f - m) * dry[c][(size_t) i] +
                               m * (kPitchedWeight * pitched[c][(size_t) i] + kTapWeight * taps[c][(size_t) i]));
        tanhInPlace (out, count);
    }

    // Record last: the reads above needed the line as it was before this run.
    for (size_t c = 0; c < 2; ++c)
    {
        const auto first = std::min (count, length - write);
        std::copy_n (dry[c].data(), first, lines[c] + write);
        std::copy_n (dry[c].data() + first, count - first, lines[c]);
    }
    writePositions[v] = (write + count) % length;
}

// Adds gain times the line as it was `distance` samples before each sample of the
// run. The first `distance` samples find it in the line (wrapping at its end),
// the rest in the run's own input.
void VeskProcessor::addTap (float* sums, const float* line, const float* runInput, int distance, float gain, int write,
                            int length, int count) noexcept
{
    const auto fromLine = std::min (count, distance);
    auto position = write - distance;
    if (position < 0)
        position += length;

    const auto beforeWrap = std::min (fromLine, length - position);
    addScaled (sums, line + position, gain, beforeWrap);
    addScaled (sums + beforeWrap, line, gain, fromLine - beforeWrap);
    addScaled (sums + fromLine, runInput, gain, count - fromLine);
}

void VeskProcessor::addScaled (float* sums, const float* source, float gain, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        sums[i] += gain * source[i];
}

// Moves the head by the pitch ratio, then reads the line between the two
// positions around it. A position recorded earlier in this run is read from
// the run's input: its age (distance behind the write position) tells which.
//
// Only the head's own additions depend on one another; everything after them
// is worked out for the whole run in loops the compiler vectorises, and most
// runs never come near their own recording, so their reads take the plain path.
void VeskProcessor::readPitchedHead (int voice, int count, int numSides) noexcept
{
    const auto v = (size_t) voice;
    const auto length = delayLengths[v];
    const auto lengthAsFloat = (float) length;
    const auto ratio = caches[v].ratio;
    const auto write = writePositions[v];
    const auto n = (size_t) count;

    auto head = readPositions[v];
    for (size_t i = 0; i < n; ++i)
    {
        head += ratio;
        head -= head >= lengthAsFloat ? lengthAsFloat : 0.0f;
        headPosition[i] = head;
    }
    readPositions[v] = head;

    auto furthest = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const auto whole = (int) headPosition[i];
        headFrac[i] = headPosition[i] - (float) whole;
        headA[i] = whole;
        furthest = std::max (furthest, whole);
    }

    // A head left beyond a shorter line (the rate dropped) still reads inside it.
    if (furthest >= length)
        for (size_t i = 0; i < n; ++i)
            headA[i] %= length;

    auto youngest = length;
    for (size_t i = 0; i < n; ++i)
    {
        const auto a = headA[i];
        const auto b = a + 1 == length ? 0 : a + 1;
        headB[i] = b;

        auto writeAt = write + (int) i;
        writeAt -= writeAt >= length ? length : 0;
        auto ageA = writeAt - a;
        ageA += ageA < 0 ? length : 0;
        auto ageB = writeAt - b;
        ageB += ageB < 0 ? length : 0;
        ageOfA[i] = ageA;
        ageOfB[i] = ageB;
        youngest = std::min (youngest, std::min (ageA, ageB) - (int) i);
    }

    for (size_t c = 0; c < (size_t) numSides; ++c)
    {
        const auto* line = delayBuffers[v].getReadPointer ((int) c);
        auto* out = pitched[c].data();

        if (youngest > 0)
        {
            for (size_t i = 0; i < n; ++i)
                out[i] = line[headA[i]] * (1.0f - headFrac[i]) + line[headB[i]] * headFrac[i];
            continue;
        }

        const auto* runInput = dry[c].data();
        const auto at = [&] (int position, int age, int i) { return age <= i ? runInput[i - age] : line[position]; };
        for (size_t i = 0; i < n; ++i)
            out[i] = at (headA[i], ageOfA[i], (int) i) * (1.0f - headFrac[i]) +
                     at (headB[i], ageOfB[i], (int) i) * headFrac[i];
    }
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

// The shortest decimal that reads back as the same float.
juce::String exactText (float value)
{
    std::array<char, 32> text {};
    const auto end = std::to_chars (text.data(), text.data() + text.size(), value).ptr;
    return juce::String (text.data(), (size_t) (end - text.data()));
}

// A saved value: a whole decimal number that a float can hold, and finite.
std::optional<float> parseSetting (const juce::String& text)
{
    const auto chars = text.trim().toStdString();
    float value = 0.0f;
    const auto [end, error] = std::from_chars (chars.data(), chars.data() + chars.size(), value);
    if (error != std::errc() || end != chars.data() + chars.size() || ! std::isfinite (value))
        return {};
    return value;
}
} // namespace

// The settings, in the framework's binary XML form; the host's wrapper adds
// its own trailer (the bypass switch) behind them.
void VeskProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement state (kStateTag);
    state.setAttribute ("version", kStateVersion);
    for (const auto& setting : savedSettings())
        state.setAttribute (setting.attribute, exactText (setting.value.load (std::memory_order_relaxed)));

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
            const auto value = parseSetting (state->getStringAttribute (settings[i].attribute));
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
