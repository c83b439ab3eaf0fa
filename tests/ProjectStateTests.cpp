// What a project keeps of the plug-in, through the built bundle as a host
// saves and reopens it: the ten settings ahead of the framework's trailer,
// projects saved before the settings were kept, damaged settings, and the tail
// that lets the echoes ring out.

#include "ProcessLocale.h"
#include "TestSupport.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iomanip>
#include <sstream>

namespace
{
using namespace Steinberg;
using vst3test::PluginInstance;
using Chunk = std::vector<char>;

using vst3test::kBypassId;
constexpr int kBlock = 512;
constexpr double kRate = 48000.0;
constexpr size_t kLength = 188 * kBlock; // two seconds at kRate, in whole blocks
const std::string kMarker = "JUCEPrivateData";

// The names saved projects carry, written out here rather than read from the
// settings' table: renaming one there would lose every project saved before.
const char* const kAttributes[] { "repeats1", "repeats2", "repeats3", "decay1", "decay2",
                                  "decay3",   "pitch1",   "pitch2",   "pitch3", "mix" };

std::array<float, 10> asList (const EchoSettings& s)
{
    return { s.setting (&VoiceSettings::repeats, 0), s.setting (&VoiceSettings::repeats, 1),
             s.setting (&VoiceSettings::repeats, 2), s.setting (&VoiceSettings::decay, 0),
             s.setting (&VoiceSettings::decay, 1),   s.setting (&VoiceSettings::decay, 2),
             s.setting (&VoiceSettings::pitch, 0),   s.setting (&VoiceSettings::pitch, 1),
             s.setting (&VoiceSettings::pitch, 2),   s.setting (&VoiceSettings::mix) };
}

// A number in the C locale's form, whatever the process's locale is: with
// enough digits for every float, and an exponent ("7.300000191e-01").
std::string classicText (float value)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out << std::scientific << std::setprecision (9) << value;
    return out.str();
}

float classicFloat (const std::string& text)
{
    std::istringstream in (text);
    in.imbue (std::locale::classic());
    float value = std::nanf ("");
    in >> value;
    return value;
}

// The element the plug-in saves, with enough digits for every value.
juce::XmlElement elementFor (const EchoSettings& s)
{
    juce::XmlElement element ("VeskVeskVesk");
    element.setAttribute ("version", 1);
    const auto values = asList (s);
    for (size_t i = 0; i < values.size(); ++i)
        element.setAttribute (kAttributes[i], classicText (values[i]));
    return element;
}

Chunk binaryOf (const juce::XmlElement& element)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (element, block);
    return { (const char*) block.getData(), (const char*) block.getData() + block.getSize() };
}

// The framework's part of a saved chunk: the zero word, the tree, its length and the marker.
Chunk trailerOf (const Chunk& saved)
{
    uint64_t treeSize = 0;
    std::memcpy (&treeSize, saved.data() + saved.size() - kMarker.size() - 8, 8);
    return { saved.end() - (long) (8 + treeSize + 8 + kMarker.size()), saved.end() };
}

Chunk concatenated (Chunk front, const Chunk& back)
{
    front.insert (front.end(), back.begin(), back.end());
    return front;
}

class ProjectState : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { module = vst3test::loadBundle(); }
    static void TearDownTestSuite() { module.reset(); }

    static std::unique_ptr<PluginInstance> newInstance()
    {
        return std::make_unique<PluginInstance> (module->getFactory());
    }

    // A chunk as a host stores it for an instance with these settings.
    static Chunk projectChunk (const juce::XmlElement& element)
    {
        return concatenated (binaryOf (element), trailerOf (newInstance()->saveState()));
    }

    // Two seconds of noise through an instance that has not processed before.
    static Stereo render (PluginInstance& instance, Vst::IParameterChanges* firstBlockChanges = nullptr)
    {
        instance.activate (kRate, kBlock);
        auto in = makeNoise (kLength, 7);
        Stereo out { std::vector<float> (in.size()), std::vector<float> (in.size()) };
        for (size_t start = 0; start < in.size(); start += kBlock)
            instance.process (in.left.data() + start, in.right.data() + start, out.left.data() + start,
                              out.right.data() + start, kBlock, start == 0 ? firstBlockChanges : nullptr);
        instance.deactivate();
        return out;
    }

    // The same noise through the processor in this process, with these settings.
    static Stereo renderInProcess (const EchoSettings& settings)
    {
        VeskProcessor p;
        p.applySettings (settings);
        p.prepareToPlay (kRate, kBlock);
        auto s = makeNoise (kLength, 7);
        processInBlocks (p, s, { kBlock });
        return s;
    }

    static ::testing::AssertionResult rendersWith (PluginInstance& instance, const EchoSettings& settings,
                                                   Vst::IParameterChanges* firstBlockChanges = nullptr)
    {
        const auto out = render (instance, firstBlockChanges);
        const auto expected = renderInProcess (settings);
        if (out.left == expected.left && out.right == expected.right)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the audio is not that of the expected settings";
    }

    static std::shared_ptr<VST3::Hosting::Module> module;
};

std::shared_ptr<VST3::Hosting::Module> ProjectState::module;

// Saving, reopening and damaged shares, in the "C" locale and in one with a
// decimal comma, which a host may have set for its own interface.
using ProjectStateInLocale = InLocale<ProjectState>;
INSTANTIATE_TEST_SUITE_P (Locales, ProjectStateInLocale, ::testing::ValuesIn (kTestLocales), localeName);

TEST_P (ProjectStateInLocale, ChangedSettingsComeBackBitForBitWhenTheProjectReopens)
{
    auto first = newInstance();
    ASSERT_EQ (first->loadState (projectChunk (elementFor (changedSettings()))), kResultOk);
    const auto saved = first->saveState();

    auto reopened = newInstance();
    ASSERT_EQ (reopened->loadState (saved), kResultOk);

    EXPECT_TRUE (rendersWith (*first, changedSettings()));
    EXPECT_TRUE (rendersWith (*reopened, changedSettings()));
    EXPECT_EQ (reopened->saveState(), saved);
}

// The values are saved exactly: every float a setting can hold reads back as
// the same bits, and the initial ones too.
TEST_P (ProjectStateInLocale, SavedValuesReadBackAsTheSameFloats)
{
    for (const auto& settings : { EchoSettings {}, changedSettings() })
    {
        auto instance = newInstance();
        instance->loadState (projectChunk (elementFor (settings)));
        const auto saved = instance->saveState();

        const auto share = juce::AudioProcessor::getXmlFromBinary (saved.data(), (int) saved.size());
        ASSERT_NE (share, nullptr);
        EXPECT_EQ (share->getTagName(), "VeskVeskVesk");
        EXPECT_EQ (share->getStringAttribute ("version"), "1");
        const auto values = asList (settings);
        for (size_t i = 0; i < values.size(); ++i)
        {
            const auto text = share->getStringAttribute (kAttributes[i]).toStdString();
            const auto readBack = classicFloat (text);
            EXPECT_EQ (std::memcmp (&readBack, &values[i], sizeof (float)), 0) << kAttributes[i] << "=" << text;
        }
    }
}

// A project saved by an earlier version, exactly as it wrote its settings,
// reopens with them and saves them again unchanged.
TEST_P (ProjectStateInLocale, AProjectSavedByAnEarlierVersionReopensUnchanged)
{
    const juce::String earlier = R"(<VeskVeskVesk version="1" repeats1="9" repeats2="2" repeats3="16" decay1="0.73" )"
                                 R"(decay2="0.95" decay3="0.07" pitch1="-7" pitch2="12" pitch3="5" mix="0.81"/>)";
    const auto element = juce::XmlDocument::parse (earlier);
    ASSERT_NE (element, nullptr);

    auto instance = newInstance();
    ASSERT_EQ (instance->loadState (projectChunk (*element)), kResultOk);
    EXPECT_TRUE (rendersWith (*instance, changedSettings()));

    const auto saved = instance->saveState();
    const auto share = juce::AudioProcessor::getXmlFromBinary (saved.data(), (int) saved.size());
    ASSERT_NE (share, nullptr);
    EXPECT_EQ (share->toString (juce::XmlElement::TextFormat().withoutHeader().singleLine()), earlier);
}

// A project saved before the settings were kept holds the trailer alone.
TEST_F (ProjectState, AnOldProjectBringsBackTheInitialSettingsAndItsBypass)
{
    auto old = newInstance();
    vst3test::SingleParameterChange bypassOn (kBypassId, 1.0);
    old->activate (kRate, kBlock);
    Stereo block { std::vector<float> (kBlock), std::vector<float> (kBlock) };
    old->process (block.left.data(), block.right.data(), block.left.data(), block.right.data(), kBlock, &bypassOn);
    old->deactivate();
    const auto oldChunk = trailerOf (old->saveState());

    // Loaded over an instance whose knobs were turned, as when a host reverts.
    auto instance = newInstance();
    instance->loadState (projectChunk (elementFor (changedSettings())));
    ASSERT_EQ (instance->loadState (oldChunk), kResultOk);
    EXPECT_EQ (instance->controller->getParamNormalized (kBypassId), 1.0);

    vst3test::SingleParameterChange bypassOff (kBypassId, 0.0);
    EXPECT_TRUE (rendersWith (*instance, EchoSettings {}, &bypassOff));
}

// Damaged settings from a project: refused whole, or held to the knob's range
// and step; a setting the project does not hold at its initial value.
TEST_P (ProjectStateInLocale, DamagedSettingsAreRefusedWholeOrHeldToTheKnobs)
{
    using Edit = std::function<void (Chunk&)>;
    const auto attribute = [] (const char* name, const char* text) -> Edit
    {
        return [name, text] (Chunk& share)
        {
            auto element = elementFor (changedSettings());
            if (text == nullptr)
                element.removeAttribute (name);
            else
                element.setAttribute (name, text);
            share = binaryOf (element);
        };
    };

    struct Case
    {
        const char* name;
        Edit damage;
        std::function<void (EchoSettings&)> held; // empty when the share is refused
    };
    const Case cases[] {
        { "truncated XML", [] (Chunk& share) { share.resize (share.size() / 2); }, {} },
        { "wrong magic", [] (Chunk& share) { share[0] = (char) (share[0] ^ 1); }, {} },
        { "not XML", [] (Chunk& share) { share.assign (100, 'x'); }, {} },
        // Bytes that are not UTF-8 inside the text, which the framework's parser once read past.
        { "invalid UTF-8",
          [] (Chunk& share)
          {
              share.resize (share.size() - 2);
              share.insert (share.end(), { '\xf4', '\xff', '\xff', '\0' });
          },
          {} },
        { "another element",
          [] (Chunk& share)
          {
              auto element = elementFor (changedSettings());
              element.setTagName ("OtherPlugin");
              share = binaryOf (element);
          },
          {} },
        { "version 2", attribute ("version", "2"), {} },
        { "no version", attribute ("version", nullptr), {} },
        // A setting the share does not hold was added after the project was
        // saved: it starts where a new instance starts, and the rest load.
        { "a setting it does not hold", attribute ("pitch2", nullptr),
          [] (EchoSettings& s)
          { s.setting (&VoiceSettings::pitch, 1) = EchoSettings {}.setting (&VoiceSettings::pitch, 1); } },
        { "none of the settings",
          [] (Chunk& share)
          {
              juce::XmlElement element ("VeskVeskVesk");
              element.setAttribute ("version", "1");
              share = binaryOf (element);
          },
          [] (EchoSettings& s) { s = EchoSettings {}; } },
        { "an empty value", attribute ("repeats3", ""), {} },
        { "NaN", attribute ("decay1", "nan"), {} },
        { "infinity", attribute ("mix", "inf"), {} },
        { "beyond a float", attribute ("pitch1", "1e40"), {} },
        { "not a number", attribute ("decay3", "0.5x"), {} },
        { "a decimal comma", attribute ("decay3", "0,5"), {} },
        { "a hexadecimal float", attribute ("pitch2", "0x1p2"), {} },
        { "far too large",
          [] (Chunk& share)
          {
              auto element = elementFor (changedSettings());
              element.setAttribute ("padding", juce::String::repeatedString ("x", 8000));
              share = binaryOf (element);
          },
          {} },
        { "decay above its range", attribute ("decay1", "2"),
          [] (EchoSettings& s) { s.setting (&VoiceSettings::decay, 0) = 0.95f; } },
        { "repeats below their range", attribute ("repeats2", "-3"),
          [] (EchoSettings& s) { s.setting (&VoiceSettings::repeats, 1) = 1.0f; } },
        { "pitch beyond an octave", attribute ("pitch3", "-30"),
          [] (EchoSettings& s) { s.setting (&VoiceSettings::pitch, 2) = -12.0f; } },
        { "mix between steps", attribute ("mix", "0.333"),
          [] (EchoSettings& s) { s.setting (&VoiceSettings::mix) = 0.33f; } },
        { "repeats between steps", attribute ("repeats1", "7.6"),
          [] (EchoSettings& s) { s.setting (&VoiceSettings::repeats, 0) = 8.0f; } },
        { "pitch between steps", attribute ("pitch1", "2.4"),
          [] (EchoSettings& s) { s.setting (&VoiceSettings::pitch, 0) = 2.0f; } },
        { "decay between steps", attribute ("decay2", "0.557"),
          [] (EchoSettings& s) { s.setting (&VoiceSettings::decay, 1) = 0.56f; } },
    };

    // Before each damaged load the instance holds settings of its own, so that a
    // refused share visibly keeps them.
    const auto before = changedSettings();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto instance = newInstance();
        instance->loadState (projectChunk (elementFor (before)));

        auto share = binaryOf (elementFor (before));
        c.damage (share);
        EXPECT_EQ (instance->loadState (concatenated (share, trailerOf (instance->saveState()))), kResultOk);

        auto expected = before;
        if (c.held)
            c.held (expected);
        EXPECT_TRUE (rendersWith (*instance, expected));
    }
}

TEST_F (ProjectState, TheTailIsOneAndAHalfSecondsAtEveryRate)
{
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto instance = newInstance();
        instance->activate (rate, kBlock);
        EXPECT_EQ (instance->processor->getTailSamples(), (uint32) (1.5 * rate)) << rate;
    }
}

// After an impulse the echoes die within the tail the plug-in reports, with
// the most lasting settings the knobs allow; they reach past the second voice's line.
TEST_F (ProjectState, AnImpulseFallsSilentWhenTheTailEnds)
{
    for (const auto pitch : { -12.0f, 0.0f, 12.0f })
    {
        for (const auto rate : { 44100.0, 96000.0 })
        {
            SCOPED_TRACE (testing::Message() << "pitch " << pitch << " at " << rate << " Hz");
            EchoSettings lasting;
            lasting.setting (&VoiceSettings::repeats, 0) = 16.0f;
            lasting.setting (&VoiceSettings::repeats, 1) = 16.0f;
            lasting.setting (&VoiceSettings::repeats, 2) = 16.0f;
            lasting.setting (&VoiceSettings::decay, 0) = 0.95f;
            lasting.setting (&VoiceSettings::decay, 1) = 0.95f;
            lasting.setting (&VoiceSettings::decay, 2) = 0.95f;
            lasting.setting (&VoiceSettings::pitch, 0) = pitch;
            lasting.setting (&VoiceSettings::pitch, 1) = pitch;
            lasting.setting (&VoiceSettings::pitch, 2) = pitch;
            lasting.setting (&VoiceSettings::mix) = 1.0f;

            auto instance = newInstance();
            instance->loadState (projectChunk (elementFor (lasting)));
            instance->activate (rate, kBlock);
            const auto tail = (size_t) instance->processor->getTailSamples();

            const auto length = (tail + 2 * (size_t) rate) / kBlock * kBlock;
            auto in = makeImpulse (length);
            Stereo out { std::vector<float> (length), std::vector<float> (length) };
            for (size_t start = 0; start < length; start += kBlock)
                instance->process (in.left.data() + start, in.right.data() + start, out.left.data() + start,
                                   out.right.data() + start, kBlock);

            const auto lastSound = [] (const std::vector<float>& samples)
            {
                size_t last = 0;
                for (size_t i = 0; i < samples.size(); ++i)
                    if (std::abs (samples[i]) > 0.0f)
                        last = i;
                return last;
            };
            const auto last = std::max (lastSound (out.left), lastSound (out.right));
            EXPECT_LT (last, tail) << "an echo at sample " << last;
            EXPECT_GT (last, tail * 2 / 3) << "the echoes end long before the tail";
        }
    }
}
} // namespace
