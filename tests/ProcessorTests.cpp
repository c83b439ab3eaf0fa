/*
 * Checks the processor directly, without a plug-in wrapper: its defaults, the fixed answers it
 * gives a host, its saved state, its delay lines and how it treats subnormal floats. Each test
 * builds its own processor, so nothing carries over from one to the next. Tests that look at the
 * delay lines call prepareToPlay first, since that gives the lines their size, then push audio
 * through and read the buffers and heads back through getters. State tests need no preparation:
 * they store settings, pass bytes in or out and compare the values held afterwards.
 */
#include "BuildPaths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
constexpr int kVoices = VeskProcessor::kNumVoices;

TEST (Processor, StartsWithTheInitialSettingsAndNoLines)
{
    // Left unprepared on purpose: the lines have no channels and the rate is still the 44100 it
    // starts with.
    VeskProcessor p;
    const EchoSettings initial;
    for (int v = 0; v < kVoices; ++v)
    {
        EXPECT_EQ (p.setting (&VoiceSettings::repeats, v).load(), initial.setting (&VoiceSettings::repeats, v));
        EXPECT_EQ (p.setting (&VoiceSettings::decay, v).load(), initial.setting (&VoiceSettings::decay, v));
        EXPECT_EQ (p.setting (&VoiceSettings::pitch, v).load(), initial.setting (&VoiceSettings::pitch, v));
        EXPECT_EQ (p.getDelayLine (v).getNumChannels(), 0);
        EXPECT_EQ (p.getDelayLength ((int) v), 0);
        EXPECT_EQ (p.getWritePosition ((int) v), 0);
        EXPECT_EQ (p.getReadPosition ((int) v), 0.0f);
    }
    EXPECT_EQ (p.setting (&VoiceSettings::mix).load(), 0.5f);
    EXPECT_EQ (p.getSampleRateInUse(), 44100.0);
    // A setting is an atomic that can be read while another thread stores to it; being lock-free
    // on the platform means neither side can wait for the other.
    EXPECT_TRUE (p.setting (&VoiceSettings::repeats, 0).is_always_lock_free);
}

TEST (Processor, AnswersTheHostsFixedQuestions)
{
    VeskProcessor p;
    EXPECT_EQ (p.getName(), "Wendlebox Vesk Vesk Vesk");
    EXPECT_EQ (p.getTailLengthSeconds(), 1.5);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
}

TEST (Processor, HasOneNamedProgramThatCannotChange)
{
    VeskProcessor p;
    EXPECT_EQ (p.getNumPrograms(), 1);
    // Both calls must be ignored: 3 is outside the single program, and index 0 exists but keeps
    // its name.
    p.setCurrentProgram (3);
    p.changeProgramName (0, "Renamed");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getProgramName (1), "");
    EXPECT_EQ (p.getProgramName (-1), "");
}

// The saved form is one element of the framework's binary XML, each value in
// the fewest digits that read back as the same float.
TEST (Processor, SavesItsSettingsAsOneElement)
{
    VeskProcessor p;
    // Voices count from 0 here and from 1 in the saved names, so this store shows up as decay2.
    // The attributes not touched show the initial values.
    p.setting (&VoiceSettings::decay, 1).store (0.9f);
    p.setting (&VoiceSettings::pitch, 2).store (-12.0f);
    p.setting (&VoiceSettings::mix).store (0.33f);

    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto saved = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (saved, nullptr);
    // Comparing the whole text pins the names, their order and the digits: 0.9f must be written as
    // 0.9, not 0.899999976.
    EXPECT_EQ (saved->toString (juce::XmlElement::TextFormat().withoutHeader().singleLine()),
               R"(<VeskVeskVesk version="1" repeats1="4" repeats2="4" repeats3="4" decay1="0.6" decay2="0.9" )"
               R"(decay3="0.4" pitch1="0" pitch2="3" pitch3="-12" mix="0.33"/>)");
}

// A share that is empty (a project saved before the settings were kept) means
// the initial settings; a share that is not ours changes nothing.
TEST (Processor, AnEmptyStateRestoresTheInitialSettingsAndForeignBytesChangeNothing)
{
    VeskProcessor p;
    // Differs from the initial 0.5, so the test can tell a kept setting from a restored one.
    p.setting (&VoiceSettings::decay, 1).store (0.9f);
    const std::vector<char> junk (1000, '\x7f');
    p.setStateInformation (junk.data(), (int) junk.size());
    EXPECT_EQ (p.setting (&VoiceSettings::decay, 1).load(), 0.9f);

    p.setStateInformation (nullptr, 0);
    EXPECT_EQ (p.setting (&VoiceSettings::decay, 1).load(), 0.5f);
}

// Every saved state that once made the state fuzzer fail leaves each setting
// on a value its knob can show.
TEST (Processor, EveryStateThatOnceFailedLeavesTheSettingsOnTheKnobs)
{
    const auto onTheKnob = [] (const VeskProcessor& p, const SettingDescription& setting)
    {
        const auto value = settingIn (p.settings, setting).load();
        // held brings a value onto the range and step, so one already there comes back unchanged.
        // The bits are compared because == would take -0.0 for 0.0.
        const auto held = setting.range.held (value);
        return std::memcmp (&value, &held, sizeof (float)) == 0;
    };

    const auto regressions = juce::File (buildPaths::fuzzRegressions).getChildFile ("state");
    for (const auto& entry : juce::RangedDirectoryIterator (regressions, false, "*", juce::File::findFiles))
    {
        SCOPED_TRACE (entry.getFile().getFileName());
        juce::MemoryBlock state;
        ASSERT_TRUE (entry.getFile().loadFileAsData (state));
        // A new processor for each file, so a state that is refused can't pass or fail on what the
        // previous one left.
        VeskProcessor p;
        p.setStateInformation (state.getData(), (int) state.getSize());

        for (const auto& setting : Settings::kAll)
            EXPECT_TRUE (onTheKnob (p, setting)) << setting.attribute;
    }
}

struct LineSizeCase
{
    // The rate given to prepareToPlay, and the samples per channel each line must then have.
    double rate;
    int length;
};

class LineSize : public ::testing::TestWithParam<LineSizeCase>
{
};

TEST_P (LineSize, IsHalfASecondTruncated)
{
    VeskProcessor p;
    p.prepareToPlay (GetParam().rate, 512);
    EXPECT_EQ (p.getSampleRateInUse(), GetParam().rate);
    for (int v = 0; v < kVoices; ++v)
    {
        EXPECT_EQ (p.getDelayLength (v), GetParam().length);
        EXPECT_EQ (p.getDelayLine (v).getNumChannels(), 2);
        EXPECT_EQ (p.getDelayLine (v).getNumSamples(), GetParam().length);
    }
}

// The fractional rate shows the truncation: 44100.75 / 2 is 22050.375, which gives 22050.
INSTANTIATE_TEST_SUITE_P (
    Rates, LineSize,
    ::testing::Values (LineSizeCase { 44100.0, 22050 }, LineSizeCase { 48000.0, 24000 },
                       LineSizeCase { 88200.0, 44100 }, LineSizeCase { 44100.75, 22050 },
                       // Below 2 Hz half a second rounds to nothing; one sample keeps the line usable.
                       LineSizeCase { 1.0, 1 }));

bool lineIsSilent (const juce::AudioBuffer<float>& line)
{
    // A default Range runs from 0 to 0, so a channel passes only if its lowest and highest samples
    // are both zero. A line without channels counts as silent.
    for (int c = 0; c < line.getNumChannels(); ++c)
        if (line.findMinMax (c, 0, line.getNumSamples()) != juce::Range<float>())
            return false;
    return true;
}

TEST (Processor, PreparingAgainKeepsTheMemoryButClearsTheLinesAndWriteHeads)
{
    VeskProcessor p;
    p.prepareToPlay (44100.0, 512);
    auto noise = makeNoise (1000, 1);
    // Runs as blocks of 512 and 488. The line holds 22050 samples, so the write heads stop at 1000
    // without wrapping.
    processInBlocks (p, noise, { 512 });

    std::array<const float*, kVoices> memory {};
    std::array<float, kVoices> heads {};
    for (int v = 0; v < kVoices; ++v)
    {
        memory[(size_t) v] = p.getDelayLine (v).getReadPointer (0);
        heads[(size_t) v] = p.getReadPosition (v);
        // Without sound in the lines here, finding them silent after the second prepare would
        // prove nothing.
        ASSERT_FALSE (lineIsSilent (p.getDelayLine (v)));
        ASSERT_EQ (p.getWritePosition (v), 1000);
    }

    // The same rate needs the same length, so the buffers can stay where they are; only the block
    // size differs.
    p.prepareToPlay (44100.0, 64);
    for (int v = 0; v < kVoices; ++v)
    {
        EXPECT_EQ (p.getDelayLine (v).getReadPointer (0), memory[(size_t) v]);
        EXPECT_TRUE (lineIsSilent (p.getDelayLine (v)));
        EXPECT_EQ (p.getWritePosition (v), 0);
        EXPECT_EQ (p.getReadPosition (v), heads[(size_t) v]);
    }
}

TEST (Processor, ReleasingClearsTheLinesButKeepsTheirSizeAndTheReadHeads)
{
    VeskProcessor p;
    p.prepareToPlay (48000.0, 512);
    auto noise = makeNoise (3000, 2);
    processInBlocks (p, noise, { 512 });
    const auto head = p.getReadPosition (1);

    p.releaseResources();
    for (int v = 0; v < kVoices; ++v)
    {
        EXPECT_TRUE (lineIsSilent (p.getDelayLine (v)));
        EXPECT_EQ (p.getDelayLine (v).getNumSamples(), 24000);
        EXPECT_EQ (p.getDelayLength (v), 24000);
        EXPECT_EQ (p.getWritePosition (v), 0);
    }
    EXPECT_EQ (p.getReadPosition (1), head);
    EXPECT_EQ (p.getSampleRateInUse(), 48000.0);

    // Nothing from before the release comes back: silence in, silence out.
    auto silence = Stereo { std::vector<float> (24000), std::vector<float> (24000) };
    // 24000 samples is one full line length at this rate, so the write heads go once round the
    // line.
    processInBlocks (p, silence, { 512 });
    EXPECT_EQ (*std::max_element (silence.left.begin(), silence.left.end()), 0.0f);
    EXPECT_EQ (*std::min_element (silence.right.begin(), silence.right.end()), 0.0f);
}

TEST (Processor, StateCallsLeaveTheNextBlockUntouched)
{
    // b gets the state calls and a doesn't; with equal input, any difference in output comes from
    // those calls.
    VeskProcessor a, b;
    a.prepareToPlay (44100.0, 256);
    b.prepareToPlay (44100.0, 256);
    auto first = makeNoise (4096, 3), second = first;

    juce::MemoryBlock state;
    b.getStateInformation (state);
    // Seven bytes that aren't a saved state, so b must keep its settings.
    b.setStateInformation ("garbage", 7);
    processInBlocks (a, first, { 256 });
    processInBlocks (b, second, { 256 });
    EXPECT_EQ (first.left, second.left);
    EXPECT_EQ (first.right, second.right);
}

// Subnormal numbers are flushed to zero within a block, whichever register
// holds that mode (MXCSR on x86-64, FPCR on arm64), and the caller's mode is
// back when the block returns. Unflushed, a subnormal input would leave the
// soft clip as a subnormal.
TEST (Processor, FlushesSubnormalsWithinABlockOnly)
{
    VeskProcessor p;
    p.prepareToPlay (48000.0, 64);
    // 1.0e-39 lies below the smallest normal float, about 1.18e-38; the two channels cover both
    // signs.
    Stereo tiny { std::vector<float> (64, 1.0e-39f), std::vector<float> (64, -1.0e-39f) };
    processInBlocks (p, tiny, { 64 });
    for (size_t i = 0; i < tiny.size(); ++i)
    {
        EXPECT_EQ (tiny.left[i], 0.0f) << i;
        EXPECT_EQ (tiny.right[i], 0.0f) << i;
    }

    // Must come after the processing, to see the mode it left behind. volatile keeps the compiler
    // from working out the product in advance; 5.0e-40 is still a subnormal, so it is zero only if
    // flushing stayed on.
    volatile float subnormal = 1.0e-39f;
    EXPECT_NE (subnormal * 0.5f, 0.0f);
}
} // namespace
