// vesk-render, run as a subprocess the way a person runs it. The files it
// writes are checked against the plug-in's processor run in-process on the
// same samples.

#include "BuildPaths.h"
#include "CommandLine.h"
#include "DemoSignal.h"
#include "Sanitizers.h"
#include "SoundFiles.h"
#include "VeskProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#if JUCE_MAC
#include <util.h>
#else
#include <pty.h>
#endif

namespace
{
//==============================================================================
// Running the tool

struct RunResult
{
    int exitCode = -1;
    juce::String output;
    long peakMegabytes = 0; // the most memory the render held, where it was measured
};

// vesk-render's command line. A cross-built suite runs it under the same
// emulator that runs the tests (qemu-aarch64 for arm64).
juce::StringArray renderCommand (const juce::StringArray& arguments)
{
    auto command = juce::StringArray::fromTokens (buildPaths::renderEmulator, "|", "");
    command.removeEmptyStrings();
    command.add (buildPaths::renderBinary);
    command.addArray (arguments);
    return command;
}

const bool kUnderEmulator = *buildPaths::renderEmulator != 0;

// Runs vesk-render with the arguments and collects one of its streams
// (stderr unless told otherwise); the other goes nowhere.
RunResult runRender (const juce::StringArray& arguments, int stream = juce::ChildProcess::wantStdErr)
{
    const auto command = renderCommand (arguments);
    juce::ChildProcess process;

    if (! process.start (command, stream))
    {
        ADD_FAILURE() << "vesk-render did not start";
        return {};
    }

    RunResult result;
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    result.exitCode = (int) process.getExitCode();
    return result;
}

// Address and thread sanitizers reserve terabytes of address space, and the
// emulator reserves the guest's whole address space up front.
const bool kReservingAddressSpace = VESK_ADDRESS_SANITIZER || VESK_THREAD_SANITIZER || kUnderEmulator;

// vesk-render's command line as execvp takes it, made before the fork.
class RenderCommand
{
public:
    explicit RenderCommand (const juce::StringArray& arguments)
    {
        for (const auto& word : renderCommand (arguments))
            words.push_back (word.toStdString());
        for (auto& word : words)
            argv.push_back (word.data());
        argv.push_back (nullptr);
    }

    [[noreturn]] void run()
    {
        ::execvp (argv[0], argv.data());
        ::_exit (127);
    }

private:
    std::vector<std::string> words;
    std::vector<char*> argv;
};

// Far more processor time than any render here takes, sanitizers and emulator
// included: a render that spins for ever is stopped (SIGXCPU) instead of hanging the test.
constexpr rlim_t kMostRenderSeconds = 120;

// Starts vesk-render with its stderr into the given descriptor (or left as it
// is), and within an address space of the given size (or unlimited); returns
// its process id.
pid_t startRender (const juce::StringArray& arguments, int stderrTo = -1, rlim_t addressSpace = RLIM_INFINITY)
{
    RenderCommand command (arguments);
    const auto pid = ::fork();
    if (pid == 0)
    {
        const rlimit limit { addressSpace, addressSpace };
        ::setrlimit (RLIMIT_AS, &limit);
        // Signals such as SIGQUIT end the program with a core dump, which no test wants.
        const rlimit noCore { 0, 0 };
        ::setrlimit (RLIMIT_CORE, &noCore);
        const rlimit processorTime { kMostRenderSeconds, kMostRenderSeconds };
        ::setrlimit (RLIMIT_CPU, &processorTime);
        if (stderrTo >= 0)
            ::dup2 (stderrTo, STDERR_FILENO);
        command.run();
    }
    return pid;
}

// All that a descriptor delivers until its writer closes it (or, for a
// terminal, until the process on the other side has gone); then closes it.
std::string readUntilClosed (int descriptor)
{
    std::string read;
    std::array<char, 4096> chunk {};

    for (ssize_t n; (n = ::read (descriptor, chunk.data(), chunk.size())) > 0;)
        read.append (chunk.data(), (size_t) n);

    ::close (descriptor);
    return read;
}

// Waits for the process to end: its exit status, or 128 plus the signal that
// ended it; and, when asked, the most memory it held, in megabytes.
int waitForExitCode (pid_t pid, long* peakMegabytes = nullptr)
{
    int status = 0;
    rusage usage {};
    ::wait4 (pid, &status, 0, &usage);
    if (peakMegabytes != nullptr)
        *peakMegabytes = usage.ru_maxrss / 1024;
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}

// Runs vesk-render where it may reserve no more than the given address space
// (without a limit under AddressSanitizer), so that memory it cannot have fails
// at once instead of going unnoticed in untouched pages; collects its stderr.
RunResult runRenderWithin (const juce::StringArray& arguments, rlim_t addressSpace)
{
    std::array<int, 2> pipeEnds {};
    if (::pipe (pipeEnds.data()) != 0)
        return {};

    const auto pid = startRender (arguments, pipeEnds[1], kReservingAddressSpace ? RLIM_INFINITY : addressSpace);
    ::close (pipeEnds[1]);

    RunResult result;
    result.output = juce::String::fromUTF8 (readUntilClosed (pipeEnds[0]).c_str());
    result.exitCode = waitForExitCode (pid, &result.peakMegabytes);
    return result;
}

// Runs vesk-render with a terminal as its stdout and stderr, as when a person
// types the command, and returns all that it printed there.
juce::String runRenderOnTerminal (const juce::StringArray& arguments)
{
    RenderCommand command (arguments);
    int terminal = -1;
    const auto pid = ::forkpty (&terminal, nullptr, nullptr, nullptr);

    if (pid == 0)
        command.run();

    if (pid < 0)
    {
        ADD_FAILURE() << "no terminal for vesk-render";
        return {};
    }

    const auto printed = readUntilClosed (terminal);
    EXPECT_EQ (waitForExitCode (pid), 0) << printed;
    return printed;
}

//==============================================================================
// Files

// A fresh directory for one test, deleted with everything in it afterwards.
class TestDirectory
{
public:
    TestDirectory() { root.createDirectory(); }
    ~TestDirectory() { root.deleteRecursively(); }

    juce::File operator[] (const char* name) const { return root.getChildFile (name); }

    // Every file in the directory, hidden ones included, with its content. The
    // content is kept as bytes in a string: the framework's memory blocks copy
    // and compare empty contents through null pointers.
    std::map<juce::String, std::string> snapshot() const
    {
        std::map<juce::String, std::string> files;

        for (const auto& entry : juce::RangedDirectoryIterator (root, false, "*", juce::File::findFilesAndDirectories))
        {
            juce::MemoryBlock content;
            entry.getFile().loadFileAsData (content);
            files[entry.getFile().getFileName()] =
                content.isEmpty() ? std::string()
                                  : std::string (static_cast<const char*> (content.getData()), content.getSize());
        }

        return files;
    }

    // Named after the process too, since ctest may run several tests at once.
    const juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("vesk-render-test-" + juce::String (::getpid()), "", false);
};

// Whether a hidden file with content is in the directory: a render's temporary file.
bool hasTemporaryFile (const TestDirectory& directory)
{
    for (const auto& [name, content] : directory.snapshot())
        if (name.startsWithChar ('.') && ! content.empty())
            return true;
    return false;
}

// The names in the directory, whatever their kind: a socket or a FIFO cannot
// be read for a snapshot of contents.
std::set<std::string> namesIn (const TestDirectory& directory)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator (directory.root.getFullPathName().toStdString()))
        names.insert (entry.path().filename().string());
    return names;
}

// Sines and decaying noise bursts, different on every channel, so that a
// swapped, skipped or misplaced channel shows.
juce::AudioBuffer<float> makeTestSignal (int numChannels, int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> signal (numChannels, numSamples);
    juce::Random random (4242);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto frequency = 220.0 * (channel + 1);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = i / sampleRate;
            const auto sinceBurst = std::fmod (t, 0.1);
            const auto burst = std::exp (-sinceBurst * 60.0) * (2.0 * random.nextDouble() - 1.0);
            signal.setSample (
                channel, i,
                (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * frequency * t) + 0.3 * burst));
        }
    }

    return signal;
}

void writeTestWav (const juce::File& file, int numChannels, double seconds, double sampleRate)
{
    writeAudioFile (file, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                    makeTestSignal (numChannels, juce::roundToInt (seconds * sampleRate), sampleRate), sampleRate);
}

//==============================================================================
// The processor, run in-process as the reference

using Configure = void (*) (VeskProcessor&);

void keepInitialSettings (VeskProcessor&) {}

// The input and its tail of silence, processed block by block; the channels
// beyond the second are left as they are.
juce::AudioBuffer<float> processDirectly (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize,
                                          int tailSamples, Configure configure)
{
    VeskProcessor processor;
    configure (processor);
    processor.prepareToPlay (sampleRate, blockSize);

    const auto numChannels = input.getNumChannels();
    const auto totalSamples = input.getNumSamples() + tailSamples;
    juce::AudioBuffer<float> output (numChannels, totalSamples);
    output.clear();

    for (int channel = 0; channel < numChannels; ++channel)
        output.copyFrom (channel, 0, input, channel, 0, input.getNumSamples());

    juce::MidiBuffer midi;

    for (int start = 0; start < totalSamples; start += blockSize)
    {
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), juce::jmin (numChannels, 2), start,
                                        juce::jmin (blockSize, totalSamples - start));
        processor.processBlock (block, midi);
    }

    return output;
}

// The largest difference between two sample buffers of the same shape.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    auto largest = 0.0f;

    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = juce::jmax (largest, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));

    return largest;
}

bool areBitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        if (std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel),
                         sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

// Names each test of a table after its case.
template <typename Case> std::string nameOfCase (const testing::TestParamInfo<Case>& testCase)
{
    return testCase.param.name;
}

//==============================================================================
// Command lines that are refused or fail

// A name of 255 bytes, the longest a file system takes, and one a byte longer.
const std::string kLongestName = std::string (251, 'n') + ".wav";
const std::string kTooLongName = "n" + kLongestName;

// In the arguments, these words stand for paths in the test's directory.
const std::map<juce::String, const char*> placeholders { { "@in", "in.wav" },           // a short stereo WAV
                                                         { "@text", "notes.txt" },      // a file that is not audio
                                                         { "@out", "out.wav" },         // does not exist
                                                         { "@missing", "missing.wav" }, // does not exist
                                                         { "@symlink", "link.wav" },    // a symbolic link to in.wav
                                                         { "@hardlink", "same.wav" },   // a second name of in.wav
                                                         { "@nofolder", "nowhere/out.wav" },
                                                         { "@dirwav", "folder.wav" }, // a directory
                                                         { "@folder", "folder" },     // a directory
                                                         { "@mp3", "out.mp3" },
                                                         { "@mp4", "out.mp4" },
                                                         { "@noextension", "out" },
                                                         { "@flac", "out.flac" },
                                                         { "@aiff", "out.aiff" },
                                                         { "@underfile", "in.wav/x.wav" }, // in.wav is no directory
                                                         { "@toolong", kTooLongName.c_str() },
                                                         { "@dir", "" } };

struct CommandCase
{
    const char* name;
    std::vector<const char*> arguments;
    int exitCode;
    const char* message;
};

void PrintTo (const CommandCase& commandCase, std::ostream* stream) { *stream << commandCase.name; }

class RefusedCommand : public testing::TestWithParam<CommandCase>
{
protected:
    void SetUp() override
    {
        writeTestWav (directory["in.wav"], 2, 0.1, 44100.0);
        directory["notes.txt"].replaceWithText ("not audio\n");
        directory["folder.wav"].createDirectory();
        directory["folder"].createDirectory();
        ASSERT_EQ (::symlink ("in.wav", directory["link.wav"].getFullPathName().toRawUTF8()), 0);
        ASSERT_EQ (::link (directory["in.wav"].getFullPathName().toRawUTF8(),
                           directory["same.wav"].getFullPathName().toRawUTF8()),
                   0);
    }

    juce::StringArray expand (const std::vector<const char*>& arguments) const
    {
        juce::StringArray expanded;

        // A slash after a placeholder stays at the end of its path.
        for (const juce::String argument : arguments)
        {
            const auto placeholder = placeholders.find (argument.trimCharactersAtEnd ("/"));
            expanded.add (placeholder == placeholders.end() ? argument
                                                            : directory[placeholder->second].getFullPathName() +
                                                                  (argument.endsWithChar ('/') ? "/" : ""));
        }

        return expanded;
    }

    TestDirectory directory;
};

TEST_P (RefusedCommand, ExitsWithOneLineMessageAndTouchesNoFile)
{
    const auto& command = GetParam();
    const auto filesBefore = directory.snapshot();

    const auto result = runRender (expand (command.arguments));

    EXPECT_EQ (result.exitCode, command.exitCode);
    EXPECT_EQ (result.output.indexOfChar ('\n'), result.output.length() - 1) << "not one line: " << result.output;
    EXPECT_TRUE (result.output.matchesWildcard ("vesk-render: " + juce::String (command.message) + "\n", false))
        << result.output;
    EXPECT_TRUE (directory.snapshot() == filesBefore) << "a file was written, changed or left behind";
}

// The messages are whole lines after "vesk-render: ", where * stands for a path.
const CommandCase refusedCommands[] {
    // Files
    { "NoFiles", {}, 2, "no IN and OUT files given; see --help" },
    { "NoOut", { "@in" }, 2, "no OUT file given; see --help" },
    { "ThreeFiles", { "@in", "@out", "@text" }, 2, "unexpected argument \"*notes.txt\" after OUT; see --help" },
    { "DemoWithIn",
      { "--demo", "@in", "@out" },
      2,
      "--demo renders the built-in signal and takes no IN file, only OUT" },
    { "DemoWithoutOut", { "--demo" }, 2, "no OUT file given; see --help" },

    // Options
    { "UnknownOption", { "@in", "@out", "--feedback", "0.5" }, 2, "unknown option \"--feedback\"; see --help" },
    { "ShortOption", { "-x", "@in", "@out" }, 2, "unknown option \"-x\"; see --help" },
    { "MissingValue", { "@in", "@out", "--mix" }, 2, "--mix needs a value; see --help" },
    { "RepeatsTwoValues",
      { "@in", "@out", "--repeats", "4,4" },
      2,
      "--repeats takes three values separated by commas, for voices 1, 2 and 3, not \"4,4\"" },
    { "RepeatsFourValues",
      { "@in", "@out", "--repeats", "4,4,4,4" },
      2,
      "--repeats takes three values separated by commas, for voices 1, 2 and 3, not \"4,4,4,4\"" },
    { "RepeatsEmptyValue",
      { "@in", "@out", "--repeats", "4,,4" },
      2,
      "--repeats takes whole numbers from 1 to 16, not \"\"" },
    { "RepeatsBelowRange",
      { "@in", "@out", "--repeats", "0,4,4" },
      2,
      "--repeats takes whole numbers from 1 to 16, not \"0\"" },
    { "RepeatsAboveRange",
      { "@in", "@out", "--repeats", "4,4,17" },
      2,
      "--repeats takes whole numbers from 1 to 16, not \"17\"" },
    { "RepeatsBetweenSteps",
      { "@in", "@out", "--repeats", "4,4.5,4" },
      2,
      "--repeats takes whole numbers from 1 to 16, not \"4.5\"" },
    { "DecayAboveRange",
      { "@in", "@out", "--decay", "0.6,0.5,0.96" },
      2,
      "--decay takes values from 0 to 0.95 in steps of 0.01, not \"0.96\"" },
    { "DecayBelowRange",
      { "@in", "@out", "--decay", "-0.01,0.5,0.4" },
      2,
      "--decay takes values from 0 to 0.95 in steps of 0.01, not \"-0.01\"" },
    { "DecayBetweenSteps",
      { "@in", "@out", "--decay", "0.555,0.5,0.4" },
      2,
      "--decay takes values from 0 to 0.95 in steps of 0.01, not \"0.555\"" },
    { "DecayNotANumber",
      { "@in", "@out", "--decay", "0.6,half,0.4" },
      2,
      "--decay takes values from 0 to 0.95 in steps of 0.01, not \"half\"" },
    { "PitchBelowRange",
      { "@in", "@out", "--pitch", "-13,0,0" },
      2,
      "--pitch takes whole numbers from -12 to 12, not \"-13\"" },
    { "PitchBetweenSteps",
      { "@in", "@out", "--pitch", "0,0.5,0" },
      2,
      "--pitch takes whole numbers from -12 to 12, not \"0.5\"" },
    { "MixAboveRange",
      { "@in", "@out", "--mix", "1.01" },
      2,
      "--mix takes values from 0 to 1 in steps of 0.01, not \"1.01\"" },
    { "MixExponent",
      { "@in", "@out", "--mix", "5e-1" },
      2,
      "--mix takes values from 0 to 1 in steps of 0.01, not \"5e-1\"" },
    { "MixInfinite",
      { "@in", "@out", "--mix=inf" },
      2,
      "--mix takes values from 0 to 1 in steps of 0.01, not \"inf\"" },
    { "MixEmptyInline", { "@in", "@out", "--mix=" }, 2, "--mix takes values from 0 to 1 in steps of 0.01, not \"\"" },
    // Within a millionth of a step: no tolerance makes them mean the step.
    { "PitchJustAboveAStep",
      { "@in", "@out", "--pitch", "0.0000001,0,0" },
      2,
      "--pitch takes whole numbers from -12 to 12, not \"0.0000001\"" },
    { "MixJustAboveAStep",
      { "@in", "@out", "--mix", "0.5000000001" },
      2,
      "--mix takes values from 0 to 1 in steps of 0.01, not \"0.5000000001\"" },
    { "MixWithoutDigitsAfterPoint",
      { "@in", "@out", "--mix", "1." },
      2,
      "--mix takes values from 0 to 1 in steps of 0.01, not \"1.\"" },
    { "TailNegative",
      { "@in", "@out", "--tail", "-1" },
      2,
      "--tail takes a number of seconds from 0 to 60, not \"-1\"" },
    { "TailTooLong",
      { "@in", "@out", "--tail", "61" },
      2,
      "--tail takes a number of seconds from 0 to 60, not \"61\"" },
    { "BlockZero", { "@in", "@out", "--block", "0" }, 2, "--block takes whole numbers from 1 to 65536, not \"0\"" },
    { "BlockFraction",
      { "@in", "@out", "--block", "1.5" },
      2,
      "--block takes whole numbers from 1 to 65536, not \"1.5\"" },
    { "ThreadsZero", { "@in", "@out", "--threads", "0" }, 2, "--threads takes whole numbers from 1 to 3, not \"0\"" },
    { "ThreadsMoreThanVoices",
      { "@in", "@out", "--threads=4" },
      2,
      "--threads takes whole numbers from 1 to 3, not \"4\"" },
    { "ThreadsInWords",
      { "@in", "@out", "--threads", "two" },
      2,
      "--threads takes whole numbers from 1 to 3, not \"two\"" },
    { "BitsEight", { "@in", "@out", "--bits", "8" }, 2, "--bits takes 16, 24 or 32, not \"8\"" },
    { "FlacThirtyTwoBits",
      { "@in", "@flac", "--bits", "32" },
      2,
      "--bits 32 cannot be written as FLAC, which holds 16- or 24-bit integers" },
    { "BitsOfALossyFormat",
      { "--bits=16", "@in", "@mp3" },
      2,
      "--bits does not apply to MP3, which is lossy; --quality sets its size and sound" },
    { "QualityOfALosslessFormat",
      { "--quality", "3", "@in", "@out" },
      2,
      "--quality applies to the lossy formats, and WAV is lossless" },
    { "QualityOutOfRange",
      { "--quality", "11", "@in", "@mp3" },
      2,
      "--quality takes whole numbers from 0 to 10, not \"11\"" },
    { "OutputOfUnknownFormat",
      { "@in", "@mp4" },
      2,
      "OUT \"out.mp4\" must end in .wav, .aif, .aiff, .flac, .caf, .w64, .ogg, .oga, .opus or .mp3, or --type "
      "must name its format" },
    { "OutputFolderWithoutSlash", { "@in", "@folder" }, 2, "cannot write \"*folder\": it is a directory" },
    { "OutputWithoutExtension",
      { "--demo", "@noextension" },
      2,
      "OUT \"out\" must end in .wav, .aif, .aiff, .flac, .caf, .w64, .ogg, .oga, .opus or .mp3, or --type must "
      "name its format" },
    { "TypeUnknown",
      { "@in", "@out", "--type", "mp4" },
      2,
      "--type takes wav, aif, aiff, flac, caf, w64, ogg, oga, opus or mp3, not \"mp4\"" },
    { "StandardOutputWithoutType",
      { "@in", "-" },
      2,
      "OUT \"-\" (standard output) has no name to choose its format by; add --type with one of wav, aif, aiff, "
      "flac, caf, w64, ogg, oga, opus or mp3" },
    { "OutputEndsInSlash",
      { "@in", "@out/" },
      2,
      "OUT \"*out.wav/\" ends in a slash, so it names a directory, not a file" },
    { "OptionsEndAtDoubleDash",
      { "@in", "--", "--mix", "0.5" },
      2,
      "unexpected argument \"0.5\" after OUT; see --help" },

    // Input
    { "InputMissing", { "@missing", "@out" }, 1, "cannot read \"*missing.wav\": there is no such file" },
    { "InputIsDirectory", { "@dir", "@out" }, 1, "cannot read \"*\": it is a directory" },
    { "InputUnderAFile", { "@underfile", "@out" }, 1, "cannot read \"*in.wav/x.wav\": not a directory" },
    { "InputIsDevice", { "/dev/null", "@out" }, 1, "cannot read \"/dev/null\": it is a device, not a file or a pipe" },
    { "InputNotAudio",
      { "@text", "@out" },
      1,
      "cannot read \"*notes.txt\": it is not audio that vesk-render reads (format not recognised)" },

    // Output
    { "OutputIsInput", { "@in", "@in" }, 1, "OUT \"*in.wav\" is the same file as IN \"*in.wav\"" },
    { "OutputLinksToInput", { "@in", "@symlink" }, 1, "OUT \"*link.wav\" is the same file as IN \"*in.wav\"" },
    { "OutputIsInputByHardLink", { "@in", "@hardlink" }, 1, "OUT \"*same.wav\" is the same file as IN \"*in.wav\"" },
    { "OutputIsDirectory", { "@in", "@dirwav" }, 1, "cannot write \"*folder.wav\": it is a directory" },
    { "OutputFolderMissing",
      { "@in", "@nofolder" },
      1,
      "cannot write \"*nowhere/out.wav\": there is no directory \"*nowhere\"" },
    // Known before the render, rather than when the finished file cannot be named.
    { "OutputNameTooLong", { "@in", "@toolong" }, 1, "cannot write \"*nnn.wav\": file name too long" },
};

INSTANTIATE_TEST_SUITE_P (Cases, RefusedCommand, testing::ValuesIn (refusedCommands), nameOfCase<CommandCase>);

//==============================================================================
// Input that cannot be read in place, and paths as the system resolves them

// How an unseekable IN reaches the tool: piped into its standard input and
// named "-" or "/dev/stdin" (what the shell's <(...) also hands over: a pipe
// behind a /dev/fd name), or written into a named pipe.
enum class Feed
{
    dash,
    devStdin,
    fifo
};

// What a render fed through pipes printed: stderr as usual, and stdout when
// it was collected.
struct FedResult : RunResult
{
    std::string standardOutput;
};

// Writes into a pipe's end, returning when it has written all it will; the
// render's process id lets it watch the render as it goes.
using Feeder = std::function<void (int writeEnd, pid_t render)>;

// Runs vesk-render with IN fed through a real pipe, as the feed says, by the
// feeder, and the test's directory as its temporary folder; the other arguments
// follow IN. Collects stderr, and stdout through a pipe when asked to.
FedResult runRenderFed (const Feeder& feeder, Feed feed, const TestDirectory& directory,
                        const juce::StringArray& moreArguments, bool collectStandardOutput = false)
{
    const auto fifo = directory["fifo"];
    const auto in = feed == Feed::dash       ? juce::String ("-")
                    : feed == Feed::devStdin ? juce::String ("/dev/stdin")
                                             : fifo.getFullPathName();

    if (feed == Feed::fifo && ::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600) != 0)
        return {};

    std::array<int, 2> input {}, errors {}, output {};
    if (::pipe (input.data()) != 0 || ::pipe (errors.data()) != 0 || ::pipe (output.data()) != 0)
        return {};

    juce::StringArray arguments { in };
    arguments.addArray (moreArguments);
    RenderCommand command (arguments);
    const auto pid = ::fork();
    if (pid == 0)
    {
        ::setenv ("TMPDIR", directory.root.getFullPathName().toRawUTF8(), 1);
        ::dup2 (input[0], STDIN_FILENO);
        ::dup2 (errors[1], STDERR_FILENO);
        if (collectStandardOutput)
            ::dup2 (output[1], STDOUT_FILENO);
        ::close (input[1]);
        ::close (errors[0]);
        ::close (output[0]);
        command.run();
    }
    ::close (input[0]);
    ::close (errors[1]);
    ::close (output[1]);

    // A tool that refuses its input closes the pipe early: that is no failure here.
    const auto previous = std::signal (SIGPIPE, SIG_IGN);
    const auto writeEnd = feed == Feed::fifo ? ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY) : input[1];
    if (writeEnd >= 0)
        feeder (writeEnd, pid);
    ::close (writeEnd);
    ::close (input[1]);
    std::signal (SIGPIPE, previous);

    // The tool writes its audio before its last words on stderr, which a pipe
    // holds whole.
    FedResult result;
    result.standardOutput = readUntilClosed (output[0]);
    result.output = juce::String::fromUTF8 (readUntilClosed (errors[0]).c_str());
    result.exitCode = waitForExitCode (pid);
    return result;
}

// Little-endian fields of a WAV file and big-endian ones of FLAC, at byte offsets.
void putLittleEndian (juce::MemoryBlock& bytes, size_t at, juce::uint32 value, int numBytes)
{
    for (int i = 0; i < numBytes; ++i)
        bytes[at + (size_t) i] = (char) (value >> (8 * i));
}

// All of the bytes, or as many as the reader takes before it closes its end.
bool writeAll (int descriptor, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();)
    {
        const auto put = ::write (descriptor, bytes.data() + done, bytes.size() - done);
        if (put <= 0)
            return false;
        done += (size_t) put;
    }
    return true;
}

FedResult runRenderFed (const std::string& bytes, Feed feed, const TestDirectory& directory,
                        const juce::StringArray& moreArguments, bool collectStandardOutput = false)
{
    return runRenderFed ([&bytes] (int writeEnd, pid_t) { writeAll (writeEnd, bytes); }, feed, directory, moreArguments,
                         collectStandardOutput);
}

std::string contentOf (const juce::File& file)
{
    juce::MemoryBlock content;
    file.loadFileAsData (content);
    return content.isEmpty() ? std::string()
                             : std::string (static_cast<const char*> (content.getData()), content.getSize());
}

// Rewrites a file with a few of its bytes changed, or some added or cut.
void changeBytes (const juce::File& file, void (*change) (juce::MemoryBlock& bytes))
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    change (bytes);
    file.deleteFile();
    file.create();
    file.appendData (bytes.getData(), bytes.getSize());
}

// Chunks that a reader must walk past to reach the audio (see the damaged input below).
void insertDeepIxml (juce::MemoryBlock& bytes);
void insertDeepAxml (juce::MemoryBlock& bytes);

struct PipedCase
{
    const char* name;
    Feed feed;
    int format; // libsndfile's
    int numChannels;
    void (*addChunks) (juce::MemoryBlock& bytes) = nullptr; // to the file libsndfile wrote
};

void PrintTo (const PipedCase& pipedCase, std::ostream* stream) { *stream << pipedCase.name; }

class PipedInput : public testing::TestWithParam<PipedCase>
{
protected:
    TestDirectory directory;
};

// Through a pipe, a file renders to exactly the bytes it renders to from the
// disk, in every format and layout, and nothing is left behind.
TEST_P (PipedInput, RendersExactlyAsTheSameFileOnDisk)
{
    const auto& piped = GetParam();
    const auto input = directory["in"].withFileExtension (extensionOf (piped.format));
    writeAudioFile (input, piped.format, makeTestSignal (piped.numChannels, 20000, 44100.0), 44100.0);
    if (piped.addChunks != nullptr)
        changeBytes (input, piped.addChunks);

    const auto fromDisk = runRender ({ input.getFullPathName(), directory["disk.wav"].getFullPathName() });
    ASSERT_EQ (fromDisk.exitCode, 0) << fromDisk.output;

    const auto fromPipe =
        runRenderFed (contentOf (input), piped.feed, directory, { directory["piped.wav"].getFullPathName() });
    ASSERT_EQ (fromPipe.exitCode, 0) << fromPipe.output;
    EXPECT_EQ (fromPipe.output, juce::String());
    EXPECT_TRUE (contentOf (directory["piped.wav"]) == contentOf (directory["disk.wav"]))
        << "the piped render differs from the file's";

    EXPECT_TRUE (directory.root.findChildFiles (juce::File::findFiles, false, "*.vesk-render-in").isEmpty())
        << "a copy of the input was left behind";
}

const PipedCase pipedCases[] {
    { "FloatStereoWavAsDash", Feed::dash, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2 },
    { "MonoWavThroughDevStdin", Feed::devStdin, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1 },
    { "SixChannelWavThroughFifo", Feed::fifo, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 6 },
    { "SixteenBitStereoWavAsDash", Feed::dash, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2 },
    { "FlacThroughFifo", Feed::fifo, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2 },
    { "AiffAsDash", Feed::dash, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2 },
    { "OggThroughDevStdin", Feed::devStdin, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2 },
    { "WavWithDeepIxmlAsDash", Feed::dash, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, insertDeepIxml },
    { "WavWithDeepAxmlAsDash", Feed::dash, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, insertDeepAxml },
};

INSTANTIATE_TEST_SUITE_P (Cases, PipedInput, testing::ValuesIn (pipedCases), nameOfCase<PipedCase>);

TEST (PipedInput, WhatIsNotAudioIsRefusedByItsName)
{
    TestDirectory directory;
    const auto result =
        runRenderFed (std::string (100000, 'x'), Feed::dash, directory, { directory["out.wav"].getFullPathName() });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (
        result.output,
        "vesk-render: cannot read standard input: it is not audio that vesk-render reads (format not recognised)\n");
    EXPECT_FALSE (directory["out.wav"].exists());
}

//==============================================================================
// A pipe that does not end by itself

// The most that a render may copy of a pipe to read it, so that an endless
// source cannot fill the disk.
constexpr std::uintmax_t kMostSpooledBytes = 64 << 20;

// All that the files in the directory hold.
std::uintmax_t bytesIn (const TestDirectory& directory)
{
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator (directory.root.getFullPathName().toStdString()))
        if (entry.is_regular_file())
            bytes += entry.file_size();
    return bytes;
}

// Whether the process has ended, leaving it to be waited for.
bool hasEnded (pid_t pid)
{
    siginfo_t info {};
    return ::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The header of a mono 16-bit WAV at 8 kHz announcing the given data size.
std::string wavHeader (juce::uint32 dataBytes)
{
    juce::MemoryBlock header (44);
    header.copyFrom ("RIFF", 0, 4);
    putLittleEndian (header, 4, dataBytes + 36, 4);
    header.copyFrom ("WAVEfmt ", 8, 8);
    putLittleEndian (header, 16, 16, 4);
    putLittleEndian (header, 20, 1, 2); // integer samples
    putLittleEndian (header, 22, 1, 2); // channel
    putLittleEndian (header, 24, 8000, 4);
    putLittleEndian (header, 28, 16000, 4); // bytes a second
    putLittleEndian (header, 32, 2, 2);     // bytes a frame
    putLittleEndian (header, 34, 16, 2);
    header.copyFrom ("data", 36, 4);
    putLittleEndian (header, 40, dataBytes, 4);
    return { static_cast<const char*> (header.getData()), header.getSize() };
}

constexpr juce::uint32 kOneSecondOfData = 16000;

std::string oneSecondOfSilence() { return wavHeader (kOneSecondOfData) + std::string (kOneSecondOfData, '\0'); }

struct UnendingCase
{
    const char* name;
    Feed feed;
    std::string (*head)();                // what is fed first
    bool endless;                         // zeros follow for ever; else the writer holds the pipe open
    const char* refusal;                  // after "cannot read ...: ", or none for a render
    std::string (*fileAlike)() = nullptr; // a file that renders as the pipe should
};

void PrintTo (const UnendingCase& unending, std::ostream* stream) { *stream << unending.name; }

class UnendingInput : public testing::TestWithParam<UnendingCase>
{
protected:
    TestDirectory directory;
};

TEST_P (UnendingInput, EndsTheRenderByItselfHavingCopiedLittle)
{
    const auto& c = GetParam();
    const auto output = directory["out.wav"];
    std::uintmax_t mostSpooled = 0;
    auto fedWithoutEnd = false;
    auto waitedForTheEnd = false;

    const auto feed = [&] (int writeEnd, pid_t render)
    {
        if (! writeAll (writeEnd, c.head()))
            return;

        if (! c.endless)
        {
            // Long past what a render of a second takes; the pipe is closed then all the same.
            for (const auto deadline = juce::Time::getMillisecondCounter() + 10000;
                 ! hasEnded (render) && juce::Time::getMillisecondCounter() < deadline;)
                juce::Thread::sleep (10);
            waitedForTheEnd = ! hasEnded (render);
            return;
        }

        const std::string zeros (1 << 16, '\0');
        for (std::uintmax_t fed = 0; writeAll (writeEnd, zeros); fed += zeros.size())
        {
            mostSpooled = std::max (mostSpooled, bytesIn (directory));
            fedWithoutEnd = fed > ((std::uintmax_t) 1 << 30);
            if (mostSpooled >= kMostSpooledBytes || fedWithoutEnd)
            {
                ::kill (render, SIGKILL);
                return;
            }
        }
    };

    // The bound on a stream of no announced length, set low enough to be reached here.
    const auto result =
        runRenderFed (feed, c.feed, directory, { output.getFullPathName(), "--tail", "0", "--pipe-limit", "16" });

    EXPECT_LT (mostSpooled, kMostSpooledBytes) << "the copy of the pipe grew without bound";
    EXPECT_FALSE (fedWithoutEnd) << "a gigabyte went in and the render went on";
    EXPECT_FALSE (waitedForTheEnd) << "the render waited for the writer to close a pipe that held a whole file";
    if (mostSpooled >= kMostSpooledBytes || fedWithoutEnd)
        return; // stopped here, leaving what a killed render leaves

    if (c.refusal != nullptr)
    {
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_TRUE (
            result.output.matchesWildcard ("vesk-render: cannot read *: " + juce::String (c.refusal) + "\n", false))
            << result.output;
        EXPECT_FALSE (output.exists());
    }
    else
    {
        EXPECT_EQ (result.exitCode, 0) << result.output;
        EXPECT_EQ (result.output, juce::String());
        const TestDirectory apart;
        const auto file = apart["in.wav"];
        file.replaceWithData (c.fileAlike().data(), c.fileAlike().size());
        ASSERT_EQ (runRender ({ file.getFullPathName(), apart["out.wav"].getFullPathName(), "--tail", "0" }).exitCode,
                   0);
        EXPECT_TRUE (contentOf (output) == contentOf (apart["out.wav"])) << "not the audio the header announced";
    }

    auto leftBehind = namesIn (directory);
    leftBehind.erase ("out.wav");
    leftBehind.erase ("fifo");
    EXPECT_TRUE (leftBehind.empty()) << "the copy of the pipe, or another file, was left behind";
}

const UnendingCase unendingCases[] {
    { "EndlessZeros", Feed::dash, [] { return std::string(); }, true, "it is not audio that vesk-render reads (*)" },
    // What the header announces is the audio, whatever follows it.
    { "WavAnnouncingOneSecondThenEndlessData", Feed::dash, [] { return wavHeader (kOneSecondOfData); }, true, nullptr,
      oneSecondOfSilence },
    // A header that gives no length: the copy must stop somewhere.
    { "WavOfUnknownLengthThenEndlessData", Feed::dash, [] { return wavHeader (0xffffffffu); }, true,
      "it goes on past 16 MiB, the most vesk-render copies from a pipe whose header gives no length in bytes "
      "(--pipe-limit); give it as a file" },
    // The header says where the audio ends: nothing is left to wait for.
    { "WholeWavThroughAFifoHeldOpen", Feed::fifo, oneSecondOfSilence, false, nullptr, oneSecondOfSilence },
};

INSTANTIATE_TEST_SUITE_P (Cases, UnendingInput, testing::ValuesIn (unendingCases), nameOfCase<UnendingCase>);

// OUT "-" is the file that a named OUT would be, byte for byte, in each format:
// here from standard input to standard output, as in a pipeline.
TEST (StandardOutput, CarriesExactlyTheFileThatOutWouldHold)
{
    for (const auto* type : { "wav", "aiff", "flac" })
    {
        SCOPED_TRACE (type);
        TestDirectory directory;
        writeTestWav (directory["in.wav"], 2, 0.5, 44100.0);
        const auto named = directory["named"].withFileExtension (type);

        const auto toFile = runRender ({ directory["in.wav"].getFullPathName(), named.getFullPathName() });
        ASSERT_EQ (toFile.exitCode, 0) << toFile.output;

        const auto toPipe =
            runRenderFed (contentOf (directory["in.wav"]), Feed::dash, directory, { "-", "--type", type }, true);
        ASSERT_EQ (toPipe.exitCode, 0) << toPipe.output;
        EXPECT_EQ (toPipe.output, juce::String()) << "noise on a stderr that is not a terminal";
        EXPECT_TRUE (toPipe.standardOutput == contentOf (named)) << "standard output differs from the file";
        EXPECT_EQ (directory.root.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 2)
            << "something besides IN and OUT was left behind";
        EXPECT_EQ (directory.root.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0)
            << "a hidden temporary file was left behind";
    }
}

//==============================================================================
// OUT that is not a new plain file

// OUT's directory, and what a render writes to a new file there; a FIFO at
// OUT gets its reader, a thread that keeps all it reads.
struct OutputTarget
{
    TestDirectory directory;
    juce::File out = directory["out.wav"];
    std::string rendered;
    std::thread reader;
    std::string read;
};

const std::string kEarlierRender = "an earlier render";

bool hasType (const juce::File& file, mode_t type)
{
    struct stat status
    {
    };
    return ::lstat (file.getFullPathName().toRawUTF8(), &status) == 0 && (status.st_mode & S_IFMT) == type;
}

mode_t permissionsOf (const juce::File& file)
{
    struct stat status
    {
    };
    ::stat (file.getFullPathName().toRawUTF8(), &status);
    return status.st_mode & 07777;
}

void makeEarlierRender (const juce::File& file, mode_t permissions)
{
    ASSERT_TRUE (file.replaceWithText (kEarlierRender));
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), permissions), 0);
}

// Root may write any file whatever its permission bits.
void skipAsRoot()
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes files whatever their permission bits";
}

void startReadingFifo (OutputTarget& target)
{
    ASSERT_EQ (::mkfifo (target.out.getFullPathName().toRawUTF8(), 0600), 0);
    target.reader = std::thread (
        [&target]
        {
            const auto descriptor = ::open (target.out.getFullPathName().toRawUTF8(), O_RDONLY);
            if (descriptor >= 0)
                target.read = readUntilClosed (descriptor);
        });
}

// A render that never opened the FIFO leaves its reader waiting: a writer
// opened and closed at once lets it go.
void stopReadingFifo (OutputTarget& target)
{
    if (const auto writer = ::open (target.out.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); writer >= 0)
        ::close (writer);
    target.reader.join();
}

struct OutputKindCase
{
    const char* name;
    void (*prepare) (OutputTarget& target); // puts something at OUT, or skips the test
    void (*check) (OutputTarget& target);   // after the render
    const char* refusal = nullptr;          // after "cannot write \"...out.wav\": ", or none for a render
};

void PrintTo (const OutputKindCase& kind, std::ostream* stream) { *stream << kind.name; }

class OutputKind : public testing::TestWithParam<OutputKindCase>
{
protected:
    OutputTarget target;
};

// A pipe or a device is written into, a file or a link's target replaced, and
// what cannot be written refused before the render; no temporary file stays.
TEST_P (OutputKind, IsWrittenAsItsKindAsksOrRefusedFirst)
{
    const auto& kind = GetParam();
    const auto input = target.directory["in.wav"];
    writeTestWav (input, 2, 0.1, 44100.0);
    const auto fresh = target.directory["fresh.wav"];
    ASSERT_EQ (runRender ({ input.getFullPathName(), fresh.getFullPathName() }).exitCode, 0);
    target.rendered = contentOf (fresh);

    kind.prepare (target);
    if (IsSkipped() || HasFatalFailure())
        return;

    const auto namesBefore = namesIn (target.directory);
    const auto result = runRender ({ input.getFullPathName(), target.out.getFullPathName() });

    if (target.reader.joinable())
        stopReadingFifo (target);

    if (kind.refusal == nullptr)
    {
        EXPECT_EQ (result.exitCode, 0) << result.output;
        EXPECT_EQ (result.output, juce::String());
    }
    else
    {
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_TRUE (result.output.matchesWildcard (
            "vesk-render: cannot write \"*out.wav\": " + juce::String (kind.refusal) + "\n", false))
            << result.output;
    }

    EXPECT_EQ (namesIn (target.directory), namesBefore) << "a file was left behind, or OUT was removed";
    kind.check (target);
}

const OutputKindCase outputKinds[] {
    // In order and complete, as a reader at the other end takes it.
    { "FifoWithAReader", startReadingFifo,
      [] (OutputTarget& t)
      {
          EXPECT_TRUE (t.read == t.rendered) << "the reader got " << t.read.size() << " bytes";
          EXPECT_TRUE (hasType (t.out, S_IFIFO));
      } },
    // A device of the test's own, as /dev/null is: making one takes root.
    { "CharacterDevice",
      [] (OutputTarget& t)
      {
          if (::mknod (t.out.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)) != 0)
              GTEST_SKIP() << "no device can be made here: " << std::strerror (errno);
      },
      [] (OutputTarget& t) { EXPECT_TRUE (hasType (t.out, S_IFCHR)); } },
    { "SymbolicLink",
      [] (OutputTarget& t)
      {
          makeEarlierRender (t.directory["target.wav"], 0644);
          ASSERT_EQ (::symlink ("target.wav", t.out.getFullPathName().toRawUTF8()), 0);
      },
      [] (OutputTarget& t)
      {
          EXPECT_TRUE (hasType (t.out, S_IFLNK));
          EXPECT_TRUE (contentOf (t.directory["target.wav"]) == t.rendered);
      } },
    { "PrivateFile", [] (OutputTarget& t) { makeEarlierRender (t.out, 0600); },
      [] (OutputTarget& t)
      {
          EXPECT_EQ (permissionsOf (t.out), 0600u);
          EXPECT_TRUE (contentOf (t.out) == t.rendered);
      } },
    // The new file takes OUT's name; the other name keeps the file it had.
    { "HardLink",
      [] (OutputTarget& t)
      {
          makeEarlierRender (t.out, 0644);
          ASSERT_EQ (
              ::link (t.out.getFullPathName().toRawUTF8(), t.directory["other.wav"].getFullPathName().toRawUTF8()), 0);
      },
      [] (OutputTarget& t)
      {
          EXPECT_TRUE (contentOf (t.out) == t.rendered);
          EXPECT_EQ (contentOf (t.directory["other.wav"]), kEarlierRender);
      } },
    { "ReadOnlyFile",
      [] (OutputTarget& t)
      {
          skipAsRoot();
          makeEarlierRender (t.out, 0444);
      },
      [] (OutputTarget& t)
      {
          EXPECT_EQ (contentOf (t.out), kEarlierRender);
          EXPECT_EQ (permissionsOf (t.out), 0444u);
      },
      "permission denied" },
    { "Socket",
      [] (OutputTarget& t)
      {
          sockaddr_un address {};
          address.sun_family = AF_UNIX;
          const auto path = t.out.getFullPathName().toStdString();
          ASSERT_LT (path.size(), sizeof (address.sun_path));
          std::copy (path.begin(), path.end(), address.sun_path);
          const auto listener = ::socket (AF_UNIX, SOCK_STREAM, 0);
          ASSERT_EQ (::bind (listener, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
          ::close (listener);
      },
      [] (OutputTarget& t)
      {
          EXPECT_TRUE (hasType (t.out, S_IFSOCK));
          // The framework takes a socket for a directory, and cannot delete it with the test's.
          ::unlink (t.out.getFullPathName().toRawUTF8());
      },
      "it is a socket; vesk-render writes files, pipes and devices" },
};

INSTANTIATE_TEST_SUITE_P (Cases, OutputKind, testing::ValuesIn (outputKinds), nameOfCase<OutputKindCase>);

// "lnk/../x.wav" is where the system says it is: beside the directory that
// lnk points to, not beside lnk. Options end at "--", so that a file may be
// named like one.
TEST (RenderPaths, AreResolvedByTheSystemAndMayLookLikeOptions)
{
    TestDirectory directory;
    directory["real/sub"].createDirectory();
    ASSERT_EQ (::symlink ("real/sub", directory["lnk"].getFullPathName().toRawUTF8()), 0);
    writeTestWav (directory["real/x.wav"], 1, 0.1, 8000.0);

    const auto throughLink = directory.root.getFullPathName() + "/lnk/../x.wav";
    const auto dashed = directory["-out.wav"];
    const auto result = runRender ({ "--tail", "0", "--", throughLink, dashed.getFullPathName() });

    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_EQ (readAudioFile (dashed).samples.getNumSamples(), 800);
}

// A folder and all in it, by descriptors relative to its parent, since its
// path may be longer than any call that takes a path accepts.
void removeTree (int parent, const char* name)
{
    const auto folder = ::openat (parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (folder < 0)
        return;
    if (auto* entries = ::fdopendir (::dup (folder)))
    {
        for (const dirent* entry; (entry = ::readdir (entries)) != nullptr;)
        {
            if (std::strcmp (entry->d_name, ".") == 0 || std::strcmp (entry->d_name, "..") == 0)
                continue;
            if (entry->d_type == DT_DIR)
                removeTree (folder, entry->d_name);
            else
                ::unlinkat (folder, entry->d_name, 0);
        }
        ::closedir (entries);
    }
    ::close (folder);
    ::unlinkat (parent, name, AT_REMOVEDIR);
}

// Relative IN and OUT, from a working folder whose path is longer than
// PATH_MAX: the system resolves them from there, whatever the whole path's
// length; or else they are refused in one line.
TEST (RenderPaths, RelativeToAWorkingFolderDeeperThanThePathLimit)
{
    TestDirectory directory;
    writeTestWav (directory["in.wav"], 2, 0.1, 44100.0);
    ASSERT_EQ (runRender ({ directory["in.wav"].getFullPathName(), directory["out.wav"].getFullPathName() }).exitCode,
               0);

    const std::string level (200, 'd');
    auto deep = ::open (directory.root.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
    const struct Cleanup
    {
        std::string root, top;
        ~Cleanup()
        {
            const auto parent = ::open (root.c_str(), O_RDONLY | O_DIRECTORY);
            removeTree (parent, top.c_str());
            ::close (parent);
        }
    } cleanup { directory.root.getFullPathName().toStdString(), level };

    for (size_t depth = 0; depth * (level.size() + 1) <= PATH_MAX; ++depth)
    {
        ASSERT_EQ (::mkdirat (deep, level.c_str(), 0700), 0) << std::strerror (errno);
        const auto next = ::openat (deep, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close (deep);
        deep = next;
        ASSERT_GE (deep, 0) << std::strerror (errno);
    }

    const auto written = ::openat (deep, "in.wav", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_TRUE (writeAll (written, contentOf (directory["in.wav"])));
    ::close (written);

    std::array<int, 2> errors {};
    ASSERT_EQ (::pipe (errors.data()), 0);
    RenderCommand command ({ "in.wav", "out.wav" });
    const auto pid = ::fork();
    if (pid == 0)
    {
        if (::fchdir (deep) != 0)
            ::_exit (126);
        ::dup2 (errors[1], STDERR_FILENO);
        command.run();
    }
    ::close (errors[1]);
    const auto message = readUntilClosed (errors[0]);

    const auto exitCode = waitForExitCode (pid);
    if (exitCode != 0)
    {
        EXPECT_EQ (exitCode, 1);
        EXPECT_TRUE (juce::String (message).matchesWildcard ("vesk-render: cannot *: file name too long\n", false))
            << message;
        ::close (deep);
        return;
    }
    EXPECT_EQ (message, "");

    std::string rendered;
    if (const auto read = ::openat (deep, "out.wav", O_RDONLY); read >= 0)
        rendered = readUntilClosed (read);
    EXPECT_TRUE (rendered == contentOf (directory["out.wav"])) << "not what the same file renders to elsewhere";
    ::close (deep);
}

// A float file's NaN or infinity would fill the echoes with NaN for as long as
// they ring: they are read as silence, and said so.
TEST (RenderInputSamples, ThatAreNotNumbersAreReadAsSilenceWithOneWarning)
{
    TestDirectory directory;
    const auto signal = makeTestSignal (2, 8000, 8000.0);
    auto silenced = signal;
    auto dirty = signal;

    for (const auto& [channel, index, value] : { std::tuple { 0, 100, std::numeric_limits<float>::quiet_NaN() },
                                                 { 1, 2000, std::numeric_limits<float>::infinity() },
                                                 { 1, 7999, -std::numeric_limits<float>::infinity() } })
    {
        dirty.setSample (channel, index, value);
        silenced.setSample (channel, index, 0.0f);
    }

    writeAudioFile (directory["clean.wav"], SF_FORMAT_WAV | SF_FORMAT_FLOAT, silenced, 8000.0);
    writeAudioFile (directory["dirty.wav"], SF_FORMAT_WAV | SF_FORMAT_FLOAT, dirty, 8000.0);

    const auto fromClean =
        runRender ({ directory["clean.wav"].getFullPathName(), directory["a.wav"].getFullPathName() });
    const auto fromDirty =
        runRender ({ directory["dirty.wav"].getFullPathName(), directory["b.wav"].getFullPathName() });

    ASSERT_EQ (fromClean.exitCode, 0) << fromClean.output;
    ASSERT_EQ (fromDirty.exitCode, 0) << fromDirty.output;
    EXPECT_EQ (fromDirty.output, "vesk-render: warning: IN holds 3 samples that are not numbers (NaN or infinity); "
                                 "rendered them as silence\n");
    EXPECT_TRUE (contentOf (directory["a.wav"]) == contentOf (directory["b.wav"]));
}

// A file cut short while it is read (another program rewriting it) has lost
// audio that would otherwise come out as silence, with success.
TEST (RenderInputSamples, AFileThatShrinksWhileReadEndsTheRenderWithAnError)
{
    TestDirectory directory;
    const auto input = directory["in.wav"];
    writeTestWav (input, 1, 60.0, 8000.0);
    const auto filesBefore = directory.snapshot();

    std::array<int, 2> errors {};
    ASSERT_EQ (::pipe (errors.data()), 0);
    const auto pid =
        startRender ({ input.getFullPathName(), directory["out.wav"].getFullPathName(), "--block", "1" }, errors[1]);
    ::close (errors[1]);
    ASSERT_GT (pid, 0);

    // Caught once its output is open, long before its input is read.
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (! hasTemporaryFile (directory) && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (1);
    ::kill (pid, SIGSTOP);
    ASSERT_EQ (::truncate (input.getFullPathName().toRawUTF8(), input.getSize() / 2), 0);
    ::kill (pid, SIGCONT);

    const auto message = juce::String::fromUTF8 (readUntilClosed (errors[0]).c_str());

    EXPECT_EQ (waitForExitCode (pid), 1);
    EXPECT_TRUE (
        message.matchesWildcard ("vesk-render: cannot read \"*in.wav\": it became shorter while it was read\n", false))
        << message;
    EXPECT_FALSE (directory["out.wav"].exists());
    EXPECT_EQ (directory.snapshot().size(), filesBefore.size()) << "a temporary file was left behind";
}

//==============================================================================
// Rendered files against the processor

struct RenderCase
{
    const char* name;
    int numChannels;
    double sampleRate;
    int inputFormat; // libsndfile's
    std::vector<const char*> options;

    // What the options mean for the in-process reference.
    Configure configure;
    int blockSize;
    double tailSeconds;
    int outputBits;

    // OUT, whose extension chooses the format, and what libsndfile calls that format.
    const char* output = "out.wav";
    const char* outputFormat = "WAV (Microsoft)";
};

void PrintTo (const RenderCase& renderCase, std::ostream* stream) { *stream << renderCase.name; }

bool isDithered (const RenderCase& render)
{
    return std::none_of (render.options.begin(), render.options.end(),
                         [] (const char* option) { return juce::String (option) == "--no-dither"; });
}

// How far integer samples lie from the exact values, in steps of the sample
// size (LSB), over some of the channels.
struct QuantisationErrors
{
    double largest = 0.0;
    double mean = 0.0;
};

QuantisationErrors measureErrors (const juce::AudioBuffer<float>& rendered, const juce::AudioBuffer<float>& exact,
                                  int firstChannel, int endChannel, int bitsPerSample)
{
    const auto scale = std::ldexp (1.0, bitsPerSample - 1);
    QuantisationErrors errors;
    auto sum = 0.0;

    for (int channel = firstChannel; channel < endChannel; ++channel)
    {
        for (int i = 0; i < exact.getNumSamples(); ++i)
        {
            const auto error =
                ((double) rendered.getSample (channel, i) - (double) exact.getSample (channel, i)) * scale;
            errors.largest = juce::jmax (errors.largest, std::abs (error));
            sum += error;
        }
    }

    errors.mean = sum / ((double) (endChannel - firstChannel) * exact.getNumSamples());
    return errors;
}

class RenderedFile : public testing::TestWithParam<RenderCase>
{
protected:
    TestDirectory directory;
};

TEST_P (RenderedFile, EqualsTheProcessorRunOnTheSameSamples)
{
    const auto& render = GetParam();
    const auto input = directory["in"].withFileExtension (extensionOf (render.inputFormat));
    const auto output = directory[render.output];

    writeAudioFile (input, render.inputFormat,
                    makeTestSignal (render.numChannels, juce::roundToInt (0.4 * render.sampleRate), render.sampleRate),
                    render.sampleRate);

    juce::StringArray arguments { input.getFullPathName(), output.getFullPathName() };

    for (const auto* option : render.options)
        arguments.add (option);

    const auto result = runRender (arguments);
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // The reference starts from the samples as the file holds them.
    const auto inputSamples = readAudioFile (input).samples;
    const auto expected = processDirectly (inputSamples, render.sampleRate, render.blockSize,
                                           juce::roundToInt (render.tailSeconds * render.sampleRate), render.configure);
    const auto rendered = readAudioFile (output);

    ASSERT_EQ (rendered.samples.getNumChannels(), render.numChannels);
    ASSERT_EQ (rendered.samples.getNumSamples(), expected.getNumSamples());
    EXPECT_EQ (rendered.sampleRate, render.sampleRate);
    EXPECT_EQ (rendered.formatName, render.outputFormat);
    EXPECT_EQ (rendered.bitsPerSample, render.outputBits);
    EXPECT_EQ (rendered.isFloat, render.outputBits == 32);

    if (render.outputBits == 32)
    {
        EXPECT_TRUE (areBitIdentical (rendered.samples, expected))
            << "largest difference " << largestDifference (rendered.samples, expected);
        return;
    }

    // The echoed channels: rounded to the nearest integer, or within the
    // dither's reach of it and right on average.
    const auto processed =
        measureErrors (rendered.samples, expected, 0, juce::jmin (render.numChannels, 2), render.outputBits);

    if (isDithered (render))
    {
        EXPECT_LT (processed.largest, 1.5) << "beyond the dither's reach";
        EXPECT_LT (std::abs (processed.mean), 0.01) << "biased";
    }
    else
    {
        EXPECT_LE (processed.largest, 0.5) << "not the nearest integer";
    }

    // The channels passed through: exact where OUT holds IN's samples whole.
    if (render.numChannels > 2)
    {
        const auto passed = measureErrors (rendered.samples, expected, 2, render.numChannels, render.outputBits);
        const auto holdsInputWhole =
            bitsPerSampleOf (render.inputFormat) <= render.outputBits && ! holdsFloats (render.inputFormat);
        EXPECT_LE (passed.largest, holdsInputWhole ? 0.0 : 0.5) << "passed through changed";
    }
}

const RenderCase renderCases[] {
    { "StereoWavWithInitialSettings",
      2,
      44100.0,
      SF_FORMAT_WAV | SF_FORMAT_FLOAT,
      {},
      keepInitialSettings,
      512,
      1.5,
      32 },
    { "MonoWavWithEverySetting",
      1,
      48000.0,
      SF_FORMAT_WAV | SF_FORMAT_FLOAT,
      { "--repeats", "3,8,16", "--decay", "0.7,0.25,0.95", "--pitch", "-12,5,12", "--mix", "0.8", "--block", "100",
        "--tail", "1" },
      [] (VeskProcessor& p)
      {
          for (int v = 0; v < 3; ++v)
          {
              p.setting (&VoiceSettings::repeats, v) = std::array { 3.0f, 8.0f, 16.0f }[(size_t) v];
              p.setting (&VoiceSettings::decay, v) = std::array { 0.7f, 0.25f, 0.95f }[(size_t) v];
              p.setting (&VoiceSettings::pitch, v) = std::array { -12.0f, 5.0f, 12.0f }[(size_t) v];
          }

          p.setting (&VoiceSettings::mix) = 0.8f;
      },
      100,
      1.0,
      32 },
    { "FourChannelsOfWhichTwoProcessed",
      4,
      96000.0,
      SF_FORMAT_WAVEX | SF_FORMAT_FLOAT,
      { "--mix", "1", "--block", "1000", "--tail", "0" },
      [] (VeskProcessor& p) { p.setting (&VoiceSettings::mix) = 1.0f; },
      1000,
      0.0,
      32,
      "out.wav",
      "WAVEX (Microsoft)" },
    { "StereoFlacInput",
      2,
      44100.0,
      SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
      { "--pitch", "12,-12,0", "--tail", "0.5" },
      [] (VeskProcessor& p)
      {
          p.setting (&VoiceSettings::pitch, 0) = 12.0f;
          p.setting (&VoiceSettings::pitch, 1) = -12.0f;
          p.setting (&VoiceSettings::pitch, 2) = 0.0f;
      },
      512,
      0.5,
      32 },
    { "MonoAiffInput",
      1,
      22050.0,
      SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
      { "--decay", "0,0.01,0.95", "--block", "64" },
      [] (VeskProcessor& p)
      {
          p.setting (&VoiceSettings::decay, 0) = 0.0f;
          p.setting (&VoiceSettings::decay, 1) = 0.01f;
          p.setting (&VoiceSettings::decay, 2) = 0.95f;
      },
      64,
      1.5,
      32 },
    { "SixteenBitOutput",
      2,
      44100.0,
      SF_FORMAT_WAV | SF_FORMAT_FLOAT,
      { "--bits", "16" },
      keepInitialSettings,
      512,
      1.5,
      16 },
    { "TwentyFourBitOutputWithInlineValues",
      2,
      44100.0,
      SF_FORMAT_WAV | SF_FORMAT_FLOAT,
      { "--bits=24", "--mix=0.3", "--repeats=1,16,2" },
      [] (VeskProcessor& p)
      {
          p.setting (&VoiceSettings::mix) = 0.3f;
          p.setting (&VoiceSettings::repeats, 0) = 1.0f;
          p.setting (&VoiceSettings::repeats, 1) = 16.0f;
          p.setting (&VoiceSettings::repeats, 2) = 2.0f;
      },
      512,
      1.5,
      24 },
    // The other formats, each at its default sample size and at 16 bits.
    { "FlacOutput",
      2,
      48000.0,
      SF_FORMAT_WAV | SF_FORMAT_FLOAT,
      {},
      keepInitialSettings,
      512,
      1.5,
      24,
      "out.flac",
      "FLAC (Free Lossless Audio Codec)" },
    { "SixteenBitFlacOutput",
      1,
      44100.0,
      SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
      { "--bits", "16", "--tail", "0.5" },
      keepInitialSettings,
      512,
      0.5,
      16,
      "out.flac",
      "FLAC (Free Lossless Audio Codec)" },
    { "TypeChoosesTheFormatWhateverTheName",
      2,
      44100.0,
      SF_FORMAT_WAV | SF_FORMAT_FLOAT,
      { "--type", "flac" },
      keepInitialSettings,
      512,
      1.5,
      24,
      "out.audio",
      "FLAC (Free Lossless Audio Codec)" },
    { "AiffOutputNamedInCapitals",
      2,
      44100.0,
      SF_FORMAT_WAV | SF_FORMAT_FLOAT,
      {},
      keepInitialSettings,
      512,
      1.5,
      24,
      "OUT.AIFF",
      "AIFF (Apple/SGI)" },
    { "SixteenBitAifOutput",
      2,
      22050.0,
      SF_FORMAT_AIFF | SF_FORMAT_PCM_24,
      { "--bits", "16", "--mix", "1" },
      [] (VeskProcessor& p) { p.setting (&VoiceSettings::mix) = 1.0f; },
      512,
      1.5,
      16,
      "out.aif",
      "AIFF (Apple/SGI)" },
    // Integer samples rounded to the nearest, without dither.
    { "SixteenBitOutputWithoutDither",
      2,
      44100.0,
      SF_FORMAT_WAV | SF_FORMAT_FLOAT,
      { "--bits", "16", "--no-dither" },
      keepInitialSettings,
      512,
      1.5,
      16 },
    { "TwentyFourBitAiffWithoutDither",
      1,
      48000.0,
      SF_FORMAT_WAV | SF_FORMAT_FLOAT,
      { "--no-dither", "--mix", "1" },
      [] (VeskProcessor& p) { p.setting (&VoiceSettings::mix) = 1.0f; },
      512,
      1.5,
      24,
      "out.aif",
      "AIFF (Apple/SGI)" },
    // Channels passed through keep IN's samples exactly at its size or larger.
    // More than two channels of WAV make an extensible WAV, IN and OUT alike.
    { "SixteenBitChannelsPassedThroughAtTwentyFour",
      3,
      44100.0,
      SF_FORMAT_WAVEX | SF_FORMAT_PCM_16,
      { "--bits", "24" },
      keepInitialSettings,
      512,
      1.5,
      24,
      "out.wav",
      "WAVEX (Microsoft)" },
    { "SixteenBitChannelsPassedThroughAtSixteen",
      4,
      44100.0,
      SF_FORMAT_WAVEX | SF_FORMAT_PCM_16,
      { "--bits", "16" },
      keepInitialSettings,
      512,
      1.5,
      16,
      "out.wav",
      "WAVEX (Microsoft)" },
    { "TwentyFourBitChannelsPassedThroughToFlac",
      3,
      48000.0,
      SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
      { "--no-dither" },
      keepInitialSettings,
      512,
      1.5,
      24,
      "out.flac",
      "FLAC (Free Lossless Audio Codec)" },
    { "FloatChannelsPassedThroughAtSixteen",
      3,
      44100.0,
      SF_FORMAT_WAVEX | SF_FORMAT_FLOAT,
      { "--bits", "16" },
      keepInitialSettings,
      512,
      1.5,
      16,
      "out.wav",
      "WAVEX (Microsoft)" },
    { "CafOutput",
      2,
      48000.0,
      SF_FORMAT_WAV | SF_FORMAT_FLOAT,
      {},
      keepInitialSettings,
      512,
      1.5,
      32,
      "out.caf",
      "CAF (Apple Core Audio File)" },
    { "SixteenBitCafOutput",
      1,
      44100.0,
      SF_FORMAT_WAV | SF_FORMAT_FLOAT,
      { "--bits", "16" },
      keepInitialSettings,
      512,
      1.5,
      16,
      "out.caf",
      "CAF (Apple Core Audio File)" },
    { "W64Output",
      2,
      44100.0,
      SF_FORMAT_WAV | SF_FORMAT_FLOAT,
      {},
      keepInitialSettings,
      512,
      1.5,
      32,
      "out.w64",
      "W64 (SoundFoundry WAVE 64)" },
    { "SixteenBitW64Output",
      2,
      22050.0,
      SF_FORMAT_WAV | SF_FORMAT_FLOAT,
      { "--bits", "16" },
      keepInitialSettings,
      512,
      1.5,
      16,
      "out.w64",
      "W64 (SoundFoundry WAVE 64)" },
    // AIFF-C's encodings, each at a rate of its own, so that a rate misread shows.
    { "AiffcDoubleInput", 2, 48000.0, SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, {}, keepInitialSettings, 512, 1.5, 32 },
    { "AiffcMuLawInput", 1, 22050.0, SF_FORMAT_AIFF | SF_FORMAT_ULAW, {}, keepInitialSettings, 512, 1.5, 32 },
    { "AiffcALawInput", 1, 16000.0, SF_FORMAT_AIFF | SF_FORMAT_ALAW, {}, keepInitialSettings, 512, 1.5, 32 },
    { "AiffcImaAdpcmInput", 2, 32000.0, SF_FORMAT_AIFF | SF_FORMAT_IMA_ADPCM, {}, keepInitialSettings, 512, 1.5, 32 },
    // A leading + is a value's sign, as a person writes the semitones up.
    { "PitchWithSigns",
      2,
      44100.0,
      SF_FORMAT_WAV | SF_FORMAT_FLOAT,
      { "--pitch", "0,+12,-12" },
      [] (VeskProcessor& p)
      {
          p.setting (&VoiceSettings::pitch, 0) = 0.0f;
          p.setting (&VoiceSettings::pitch, 1) = 12.0f;
          p.setting (&VoiceSettings::pitch, 2) = -12.0f;
      },
      512,
      1.5,
      32 },
    // The hidden temporary file's name fits beside the longest OUT.
    { "OutputWithTheLongestName",
      2,
      44100.0,
      SF_FORMAT_WAV | SF_FORMAT_FLOAT,
      {},
      keepInitialSettings,
      512,
      1.5,
      32,
      kLongestName.c_str() },
};

INSTANTIATE_TEST_SUITE_P (Cases, RenderedFile, testing::ValuesIn (renderCases), nameOfCase<RenderCase>);

// A lossy format gives back the sound of the processor's samples, not the
// samples: the lossless render's level within a few decibels, and its length
// within a block of the codec and its encoder's delay.
struct LossyCase
{
    const char* name;
    const char* output;
    double sampleRate;
    int mostFramesApart;
};

void PrintTo (const LossyCase& lossy, std::ostream* stream) { *stream << lossy.name; }

double rmsDecibels (const juce::AudioBuffer<float>& samples)
{
    auto sum = 0.0;
    for (int channel = 0; channel < samples.getNumChannels(); ++channel)
        for (int i = 0; i < samples.getNumSamples(); ++i)
            sum += juce::square ((double) samples.getSample (channel, i));
    return 10.0 * std::log10 (sum / (samples.getNumChannels() * (double) samples.getNumSamples()));
}

class LossyOutput : public testing::TestWithParam<LossyCase>
{
protected:
    TestDirectory directory;
};

TEST_P (LossyOutput, SoundsAsLoudAndLastsAsLongAsTheLosslessRender)
{
    const auto& lossy = GetParam();
    const auto input = directory["in.wav"];
    writeTestWav (input, 2, 0.4, lossy.sampleRate);

    for (const auto* out : { "lossless.wav", lossy.output })
    {
        const auto result = runRender ({ input.getFullPathName(), directory[out].getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        EXPECT_EQ (result.output, juce::String());
    }

    const auto lossless = readAudioFile (directory["lossless.wav"]);
    const auto rendered = readAudioFile (directory[lossy.output]);
    ASSERT_EQ (rendered.samples.getNumChannels(), 2);
    EXPECT_EQ (rendered.sampleRate, lossy.sampleRate);
    EXPECT_LE (std::abs (rendered.samples.getNumSamples() - lossless.samples.getNumSamples()), lossy.mostFramesApart)
        << rendered.samples.getNumSamples() << " frames against " << lossless.samples.getNumSamples();
    EXPECT_NEAR (rmsDecibels (rendered.samples), rmsDecibels (lossless.samples), 3.0);
}

const LossyCase lossyCases[] {
    { "OggVorbis", "out.ogg", 44100.0, 2048 },
    // Opus runs at 48 kHz only, in frames of 20 ms behind a pre-skip of 312 samples.
    { "Opus", "out.opus", 48000.0, 960 + 312 },
    // Frames of 1152 samples behind the encoder's delay of 576 and the decoder's of 529.
    { "Mp3", "out.mp3", 44100.0, 1152 + 576 + 529 },
};

INSTANTIATE_TEST_SUITE_P (Cases, LossyOutput, testing::ValuesIn (lossyCases), nameOfCase<LossyCase>);

// Long enough for several chunks, so that with more threads than one the voices
// really do run on different chunks at once, and cut into blocks that do not
// fill a chunk exactly.
TEST (RenderThreads, GiveTheProcessorsOutputBitForBitWhateverTheirNumber)
{
    TestDirectory directory;
    const auto input = directory["in.wav"];
    const auto sampleRate = 44100.0;
    const auto settingOptions =
        juce::StringArray::fromTokens ("--repeats 3,8,16 --decay 0.7,0.25,0.95 --pitch -12,5,12 --mix 0.8", false);
    const auto configure = [] (VeskProcessor& p)
    {
        EchoSettings settings;
        settings.setting (&VoiceSettings::repeats, 0) = 3.0f;
        settings.setting (&VoiceSettings::repeats, 1) = 8.0f;
        settings.setting (&VoiceSettings::repeats, 2) = 16.0f;
        settings.setting (&VoiceSettings::decay, 0) = 0.7f;
        settings.setting (&VoiceSettings::decay, 1) = 0.25f;
        settings.setting (&VoiceSettings::decay, 2) = 0.95f;
        settings.setting (&VoiceSettings::pitch, 0) = -12.0f;
        settings.setting (&VoiceSettings::pitch, 1) = 5.0f;
        settings.setting (&VoiceSettings::pitch, 2) = 12.0f;
        settings.setting (&VoiceSettings::mix) = 0.8f;
        p.applySettings (settings);
    };

    for (const auto& [numChannels, blockSize] : { std::pair { 2, 100 }, std::pair { 1, 512 }, std::pair { 3, 4096 } })
    {
        writeTestWav (input, numChannels, 3.0, sampleRate);
        const auto expected = processDirectly (readAudioFile (input).samples, sampleRate, blockSize,
                                               juce::roundToInt (1.5 * sampleRate), configure);

        // No --threads: as many as the machine's cores give.
        for (const auto* threads : { "1", "2", "3", "" })
        {
            SCOPED_TRACE (juce::String (numChannels) + " channels, block " + juce::String (blockSize) + ", threads \"" +
                          threads + "\"");
            const auto output = directory["out.wav"];
            juce::StringArray arguments { input.getFullPathName(), output.getFullPathName(), "--block",
                                          juce::String (blockSize) };
            arguments.addArray (settingOptions);
            if (*threads != '\0')
                arguments.addArray ({ "--threads", threads });

            const auto result = runRender (arguments);
            ASSERT_EQ (result.exitCode, 0) << result.output;
            const auto rendered = readAudioFile (output).samples;
            ASSERT_EQ (rendered.getNumSamples(), expected.getNumSamples());
            EXPECT_TRUE (areBitIdentical (rendered, expected))
                << "largest difference " << largestDifference (rendered, expected);
        }
    }
}

TEST (RenderDither, IsTheSameOnEveryRun)
{
    TestDirectory directory;
    writeTestWav (directory["in.wav"], 2, 0.5, 44100.0);

    for (const auto* name : { "first.wav", "second.wav" })
    {
        const auto result =
            runRender ({ directory["in.wav"].getFullPathName(), directory[name].getFullPathName(), "--bits", "16" });
        ASSERT_EQ (result.exitCode, 0) << result.output;
    }

    const auto files = directory.snapshot();
    EXPECT_TRUE (files.at ("first.wav") == files.at ("second.wav"));
}

// A WAV's title, artist and comment (its LIST/INFO text) come through to a
// WAV OUT, UTF-8 as it is, and text of any length comes out bounded.
// IN's text travels to every OUT format that holds text, whole and in UTF-8.
TEST (RenderMetadata, TextIsCarriedToEveryFormatThatHoldsIt)
{
    TestDirectory directory;
    AudioMetadata metadata;
    metadata.text[SF_STR_TITLE] = "Brass at dusk";
    metadata.text[SF_STR_ARTIST] = "Zo\xc3\xab";
    metadata.text[SF_STR_COMMENT] = juce::String::repeatedString ("long ", 200).toStdString();
    writeAudioFile (directory["in.wav"], SF_FORMAT_WAV | SF_FORMAT_PCM_16, makeTestSignal (2, 4410, 44100.0), 44100.0,
                    metadata);

    for (const auto* out : { "out.wav", "out.flac", "out.ogg", "out.caf" })
    {
        SCOPED_TRACE (out);
        const auto result =
            runRender ({ directory["in.wav"].getFullPathName(), directory[out].getFullPathName(), "--tail", "0" });
        ASSERT_EQ (result.exitCode, 0) << result.output;

        const auto rendered = readAudioFile (directory[out]);
        auto carried = rendered.metadata.text;
        EXPECT_EQ (carried[SF_STR_TITLE], "Brass at dusk");
        EXPECT_EQ (carried[SF_STR_ARTIST], "Zo\xc3\xab");
        EXPECT_EQ (carried[SF_STR_COMMENT], metadata.text[SF_STR_COMMENT]);
    }
}

//==============================================================================
// The demonstration

TEST (RenderDemo, IsTheGeneratedSignalThroughTheProcessorAndRingsOut)
{
    TestDirectory directory;
    const auto output = directory["demo.wav"];

    const auto result = runRender ({ "--demo", output.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto rendered = readAudioFile (output);
    const auto expected = processDirectly (DemoSignal::generate(), DemoSignal::sampleRate, 512,
                                           juce::roundToInt (1.5 * DemoSignal::sampleRate), keepInitialSettings);

    ASSERT_EQ (rendered.samples.getNumChannels(), 2);
    ASSERT_EQ (rendered.samples.getNumSamples(), expected.getNumSamples());
    EXPECT_EQ (rendered.sampleRate, DemoSignal::sampleRate);
    EXPECT_TRUE (areBitIdentical (rendered.samples, expected));

    const auto inputLength = juce::roundToInt (DemoSignal::lengthSeconds * DemoSignal::sampleRate);
    // Three voices in series, each passing half of its input dry at the
    // initial mix, keep the level low: peaks come out near -23 dBFS.
    EXPECT_GT (rendered.samples.getMagnitude (0, inputLength), 0.03f) << "the demonstration is silent";
    EXPECT_GT (rendered.samples.getMagnitude (inputLength, rendered.samples.getNumSamples() - inputLength), 0.01f)
        << "no echoes in the tail";
}

//==============================================================================
// Failing writes

// Limits the size of files written by the processes started while it lives,
// as `ulimit -f` does, optionally with the signal that a write past the limit
// raises ignored, so that the write simply fails.
class ScopedFileSizeLimit
{
public:
    ScopedFileSizeLimit (rlim_t bytes, bool ignoreSignal)
    {
        ::getrlimit (RLIMIT_FSIZE, &original);
        auto limited = original;
        limited.rlim_cur = bytes;
        ::setrlimit (RLIMIT_FSIZE, &limited);
        previousHandler = std::signal (SIGXFSZ, ignoreSignal ? SIG_IGN : SIG_DFL);
    }

    ~ScopedFileSizeLimit()
    {
        std::signal (SIGXFSZ, previousHandler);
        ::setrlimit (RLIMIT_FSIZE, &original);
    }

    JUCE_DECLARE_NON_COPYABLE (ScopedFileSizeLimit)

private:
    rlimit original {};
    void (*previousHandler) (int) = nullptr;
};

TEST (RenderOutput, AWriteFailingPartWayLeavesOutAsItWas)
{
    for (const auto* outName : { "out.wav", "out.aiff", "out.flac" })
    {
        for (const auto& [outExists, signalIgnored] : { std::pair { false, false }, std::pair { true, true } })
        {
            SCOPED_TRACE (testing::Message() << outName << (outExists ? ", OUT exists" : ", no OUT yet")
                                             << (signalIgnored ? ", SIGXFSZ ignored" : ""));
            TestDirectory directory;
            writeTestWav (directory["in.wav"], 2, 1.0, 48000.0);

            if (outExists)
                directory[outName].replaceWithText ("an earlier render");

            const auto filesBefore = directory.snapshot();

            // Every voice on a thread of its own, whatever the machine: the failure
            // must stop the longest pipeline there is.
            RunResult result;
            {
                const ScopedFileSizeLimit limit (64 * 1024, signalIgnored);
                result = runRender (
                    { directory["in.wav"].getFullPathName(), directory[outName].getFullPathName(), "--threads", "3" });
            }

            EXPECT_EQ (result.exitCode, 1);
            EXPECT_TRUE (result.output.matchesWildcard (
                "vesk-render: cannot write \"*\": it would pass the file-size limit of 65536 bytes set by ulimit -f\n",
                false))
                << result.output;
            EXPECT_TRUE (directory.snapshot() == filesBefore) << "a partial or temporary file was left behind";
        }
    }
}

//==============================================================================
// Renders that OUT's format cannot hold

struct LimitCase
{
    const char* name;
    void (*makeInput) (const juce::File& file);
    const char* output;
    const char* message; // after "cannot write \"...\": "
};

void PrintTo (const LimitCase& limitCase, std::ostream* stream) { *stream << limitCase.name; }

void writeShortWav (const juce::File& file, int numChannels, double sampleRate)
{
    writeAudioFile (file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, makeTestSignal (numChannels, 1000, sampleRate), sampleRate);
}

// A stereo 16-bit WAV whose data really runs to 3.75 GiB, of silence that
// takes no room on the disk: a sparse file behind a plain header.
void writeLongSparseWav (const juce::File& file)
{
    constexpr juce::uint32 dataBytes = 0xf0000000;
    juce::MemoryOutputStream header;
    header.write ("RIFF", 4);
    header.writeInt ((int) (dataBytes + 36));
    header.write ("WAVEfmt ", 8);
    header.writeInt (16);
    header.writeShort (1);       // integer samples
    header.writeShort (2);       // channels
    header.writeInt (44100);     // frames a second
    header.writeInt (44100 * 4); // bytes a second
    header.writeShort (4);       // bytes a frame
    header.writeShort (16);      // bits a sample
    header.write ("data", 4);
    header.writeInt ((int) dataBytes);
    file.replaceWithData (header.getData(), header.getDataSize());
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) (header.getDataSize() + dataBytes)), 0);
}

class OutputLimit : public testing::TestWithParam<LimitCase>
{
protected:
    TestDirectory inputs; // apart, so that the outputs' snapshot never reads a huge IN
    TestDirectory outputs;
};

// Refused with one line before anything is read or written.
TEST_P (OutputLimit, IsRefusedBeforeAnythingIsWritten)
{
    const auto& c = GetParam();
    c.makeInput (inputs["in.wav"]);
    const auto output = outputs[c.output];

    const auto result = runRender ({ inputs["in.wav"].getFullPathName(), output.getFullPathName() });

    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (result.output,
               "vesk-render: cannot write " + output.getFullPathName().quoted() + ": " + c.message + "\n");
    EXPECT_TRUE (outputs.snapshot().empty()) << "a file was written or left behind";
}

const LimitCase limitCases[] {
    // 1006632960 frames and the tail's 66150, of two 24-bit channels.
    { "AiffOverFourGibibytes", writeLongSparseWav, "out.aif",
      "AIFF holds under 4 GiB of audio, and this render is 5.63 GiB; write .wav instead" },
    { "FlacOfNineChannels", [] (const juce::File& f) { writeShortWav (f, 9, 48000.0); }, "out.flac",
      "FLAC holds at most 8 channels, and IN has 9; write .wav instead" },
    { "FlacAboveItsHighestRate", [] (const juce::File& f) { writeShortWav (f, 2, 705600.0); }, "out.flac",
      "FLAC holds rates up to 65535 Hz, and multiples of 10 Hz up to 655350 Hz, and IN's is 705600 Hz; write .wav "
      "instead" },
    { "FlacAtARateItsFramesCannotName", [] (const juce::File& f) { writeShortWav (f, 1, 66001.0); }, "out.flac",
      "FLAC holds rates up to 65535 Hz, and multiples of 10 Hz up to 655350 Hz, and IN's is 66001 Hz; write .wav "
      "instead" },
    { "OpusAtCdRate", [] (const juce::File& f) { writeShortWav (f, 2, 44100.0); }, "out.opus",
      "Opus holds 8000, 12000, 16000, 24000 or 48000 Hz, and IN's is 44100 Hz; write .ogg or .flac instead" },
    { "Mp3OfThreeChannels", [] (const juce::File& f) { writeShortWav (f, 3, 44100.0); }, "out.mp3",
      "MP3 holds at most 2 channels, and IN has 3; write .ogg or .flac instead" },
};

INSTANTIATE_TEST_SUITE_P (Cases, OutputLimit, testing::ValuesIn (limitCases), nameOfCase<LimitCase>);

//==============================================================================
// Damaged input

// Where a RIFF chunk's body starts.
size_t chunkBody (const juce::MemoryBlock& bytes, const char* id)
{
    const auto text = std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    const auto at = text.find (id, 12);
    if (at == std::string::npos)
        throw std::runtime_error (std::string ("no chunk ") + id);
    return at + 8;
}

// The 64 bits of FLAC's STREAMINFO that hold the rate, channels, sample size and length.
constexpr size_t kStreamInfoFields = 8 + 10;

juce::uint64 streamInfoFields (const juce::MemoryBlock& bytes)
{
    juce::uint64 fields = 0;
    for (size_t i = 0; i < 8; ++i)
        fields = (fields << 8) | (juce::uint8) bytes[kStreamInfoFields + i];
    return fields;
}

void setStreamInfoFields (juce::MemoryBlock& bytes, juce::uint64 fields)
{
    for (size_t i = 0; i < 8; ++i)
        bytes[kStreamInfoFields + i] = (char) (fields >> (8 * (7 - i)));
}

void claimFlacFrames (juce::MemoryBlock& bytes, juce::uint64 frames)
{
    constexpr auto lengthBits = ((juce::uint64) 1 << 36) - 1;
    setStreamInfoFields (bytes, (streamInfoFields (bytes) & ~lengthBits) | frames);
}

void cutToHalf (juce::MemoryBlock& bytes) { bytes.setSize (bytes.getSize() / 2); }

juce::uint32 readLittleEndian (const juce::MemoryBlock& bytes, size_t at, int numBytes)
{
    juce::uint32 value = 0;
    for (int i = numBytes; --i >= 0;)
        value = (value << 8) | (juce::uint8) bytes[at + (size_t) i];
    return value;
}

void putBigEndian (juce::MemoryBlock& bytes, size_t at, juce::uint32 value, int numBytes)
{
    for (int i = 0; i < numBytes; ++i)
        bytes[at + (size_t) i] = (char) (value >> (8 * (numBytes - 1 - i)));
}

enum class Endian
{
    little, // RIFF: WAV
    big     // IFF: AIFF
};

// Adds a chunk to the end of a WAV or AIFF file, claiming the given length (its
// body's own unless told), and makes the file's outer chunk claim it too.
void appendChunk (juce::MemoryBlock& bytes, Endian endian, const char* id, const juce::MemoryBlock& body,
                  juce::uint32 claimedLength = 0)
{
    const auto put = endian == Endian::little ? putLittleEndian : putBigEndian;
    const auto length = claimedLength != 0 ? claimedLength : (juce::uint32) body.getSize();
    const auto at = bytes.getSize();
    bytes.setSize (at + 8);
    bytes.copyFrom (id, (int) at, 4);
    put (bytes, at + 4, length, 4);
    bytes.append (body.getData(), body.getSize());
    if (body.getSize() % 2 != 0)
        bytes.append ("", 1);
    put (bytes, 4, (juce::uint32) (at + 8 + length + length % 2 - 8), 4);
}

// Puts a WAV chunk just before the `data` chunk, where a reader must walk past
// it to reach the audio, with its pad byte when its length is odd unless told
// otherwise, and makes the RIFF chunk claim the file's new size.
void insertChunkBeforeData (juce::MemoryBlock& bytes, const char* id, const juce::MemoryBlock& body, bool padded = true)
{
    juce::MemoryBlock chunk (8);
    chunk.copyFrom (id, 0, 4);
    putLittleEndian (chunk, 4, (juce::uint32) body.getSize(), 4);
    chunk.append (body.getData(), body.getSize());
    if (padded && body.getSize() % 2 != 0)
        chunk.append ("", 1);
    bytes.insert (chunk.getData(), chunk.getSize(), chunkBody (bytes, "data") - 8);
    putLittleEndian (bytes, 4, (juce::uint32) bytes.getSize() - 8, 4);
}

juce::MemoryBlock textBlock (const std::string& text) { return { text.data(), text.size() }; }

// XML of 25,000 tags, each opened inside the last and none closed: a reader
// that parses it by recursion runs out of stack.
juce::MemoryBlock deeplyNestedXml (const char* root)
{
    std::string xml = "<?xml version=\"1.0\"?><" + std::string (root) + ">";
    for (int i = 0; i < 25000; ++i)
        xml += "<a>";
    return textBlock (xml);
}

void insertDeepIxml (juce::MemoryBlock& bytes) { insertChunkBeforeData (bytes, "iXML", deeplyNestedXml ("BWFXML")); }
void insertDeepAxml (juce::MemoryBlock& bytes)
{
    insertChunkBeforeData (bytes, "axml", deeplyNestedXml ("ebuCoreMain"));
}

// The `fmt ` chunk moved after the `data` chunk, where no reader that goes by
// the chunks' order yet knows what the samples are.
void moveFormatAfterData (juce::MemoryBlock& bytes)
{
    const auto at = chunkBody (bytes, "fmt ") - 8;
    const auto length = 8 + readLittleEndian (bytes, at + 4, 4);
    const juce::MemoryBlock format (static_cast<const char*> (bytes.getData()) + at, length);
    bytes.removeSection (at, length);
    bytes.append (format.getData(), format.getSize());
}

// A second `data` chunk after the first, as long, of other samples (a constant
// quarter scale): a reader that takes the last one renders the wrong audio.
void appendSecondData (juce::MemoryBlock& bytes)
{
    const auto length = readLittleEndian (bytes, chunkBody (bytes, "data") - 4, 4);
    juce::MemoryBlock other (length);
    for (size_t i = 0; i + 1 < length; i += 2)
        putLittleEndian (other, i, 0x2000, 2);
    appendChunk (bytes, Endian::little, "data", other);
}

// A million entries of a WAV chunk of metadata, all really there: what reading
// them costs is in proportion to the file, not to the claim.
void appendMillionCuePoints (juce::MemoryBlock& bytes)
{
    juce::MemoryOutputStream cues;
    cues.writeInt (1000000);
    for (int identifier = 1; identifier <= 1000000; ++identifier)
    {
        cues.writeInt (identifier);
        cues.writeInt (identifier % 22050); // position
        cues.write ("data", 4);
        cues.writeRepeatedByte (0, 8); // chunk and block start
        cues.writeInt (identifier % 22050);
    }
    appendChunk (bytes, Endian::little, "cue ", cues.getMemoryBlock());
}

void appendMillionLoops (juce::MemoryBlock& bytes)
{
    juce::MemoryOutputStream sampler;
    sampler.writeRepeatedByte (0, 8);  // manufacturer, product
    sampler.writeInt (22676);          // nanoseconds a sample
    sampler.writeInt (60);             // the note played unpitched
    sampler.writeRepeatedByte (0, 12); // pitch fraction, SMPTE format and offset
    sampler.writeInt (1000000);        // loops
    sampler.writeInt (0);              // sampler data
    for (int identifier = 1; identifier <= 1000000; ++identifier)
    {
        sampler.writeInt (identifier);
        sampler.writeInt (0); // forward
        sampler.writeInt (100);
        sampler.writeInt (200);
        sampler.writeRepeatedByte (0, 8); // fraction, times played
    }
    appendChunk (bytes, Endian::little, "smpl", sampler.getMemoryBlock());
}

void appendMillionLabels (juce::MemoryBlock& bytes)
{
    juce::MemoryOutputStream labels;
    labels.write ("adtl", 4);
    for (int identifier = 1; identifier <= 1000000; ++identifier)
    {
        labels.write ("labl", 4);
        labels.writeInt (6);
        labels.writeInt (identifier);
        labels.write ("x", 2);
    }
    appendChunk (bytes, Endian::little, "LIST", labels.getMemoryBlock());
}

// AIFF's rate, an 80-bit extended float, rewritten to a value it can hold
// exactly (a whole number and a half here).
void setAiffRate (juce::MemoryBlock& bytes, double rate)
{
    int exponent = 0;
    const auto mantissa = std::frexp (rate, &exponent); // rate = mantissa * 2^exponent, 0.5 <= mantissa < 1
    const auto significand = (juce::uint64) std::ldexp (mantissa, 64);
    const auto at = chunkBody (bytes, "COMM") + 8;
    putBigEndian (bytes, at, (juce::uint32) (16382 + exponent), 2);
    putBigEndian (bytes, at + 2, (juce::uint32) (significand >> 32), 4);
    putBigEndian (bytes, at + 6, (juce::uint32) significand, 4);
}

// An Ogg file of other audio after the first: a chained stream, whose second
// link may change the layout or the rate in the middle.
void appendOggLink (juce::MemoryBlock& bytes, int numChannels, double sampleRate)
{
    const juce::TemporaryFile link (".oga");
    writeAudioFile (link.getFile(), SF_FORMAT_OGG | SF_FORMAT_VORBIS, makeTestSignal (numChannels, 22050, sampleRate),
                    sampleRate);
    juce::MemoryBlock linked;
    link.getFile().loadFileAsData (linked);
    bytes.append (linked.getData(), linked.getSize());
}

// Two cue points with a region, a note and labels: the `cue ` chunk and the
// `LIST`/`adtl` chunk of a WAV file, ending in its two shortest labels (16 and
// 18 bytes), so that a file cut 20 bytes short ends inside the last but one.
void appendCuesWithLabels (juce::MemoryBlock& bytes)
{
    juce::MemoryOutputStream cues;
    cues.writeInt (2);
    for (const int identifier : { 1, 2 })
    {
        cues.writeInt (identifier);
        cues.writeInt (identifier * 1000); // position
        cues.write ("data", 4);
        cues.writeRepeatedByte (0, 8); // chunk and block start
        cues.writeInt (identifier * 1000);
    }
    appendChunk (bytes, Endian::little, "cue ", cues.getMemoryBlock());

    juce::MemoryOutputStream labels;
    labels.write ("adtl", 4);
    const auto addLabel = [&labels] (const char* id, int identifier, int fieldsLength, const char* text)
    {
        const auto textLength = (int) std::strlen (text) + 1;
        labels.write (id, 4);
        labels.writeInt (4 + fieldsLength + textLength);
        labels.writeInt (identifier);
        labels.writeRepeatedByte (0, (size_t) fieldsLength);
        labels.write (text, (size_t) textLength);
        if (textLength % 2 != 0)
            labels.writeByte (0);
    };
    addLabel ("ltxt", 2, 16, "a region");
    addLabel ("note", 1, 0, "a note");
    addLabel ("labl", 1, 0, "start");
    addLabel ("labl", 2, 0, "end");
    appendChunk (bytes, Endian::little, "LIST", labels.getMemoryBlock());
}

// AIFF chunks of markers (`MARK`) and of comments (`COMT`), each claiming the
// most entries its count can, in a chunk that holds none.
void appendEmptyMarkersAndComments (juce::MemoryBlock& bytes)
{
    const juce::MemoryBlock mostEntries ("\xff\xff", 2);
    for (int i = 0; i < 200; ++i)
    {
        appendChunk (bytes, Endian::big, "MARK", mostEntries);
        appendChunk (bytes, Endian::big, "COMT", mostEntries);
    }
}

// A WAV header's claim of 64-bit floating-point samples, with the sizes that go with it.
void claimDoubles (juce::MemoryBlock& bytes)
{
    const auto fmt = chunkBody (bytes, "fmt ");
    const auto numChannels = readLittleEndian (bytes, fmt + 2, 2);
    const auto rate = readLittleEndian (bytes, fmt + 4, 4);
    putLittleEndian (bytes, fmt, 3, 2); // WAVE_FORMAT_IEEE_FLOAT
    putLittleEndian (bytes, fmt + 8, rate * numChannels * 8, 4);
    putLittleEndian (bytes, fmt + 12, numChannels * 8, 2);
    putLittleEndian (bytes, fmt + 14, 64, 2);
}

// The largest amount of memory any render of this test used, in megabytes.
long peakRenderMegabytes()
{
    rusage usage {};
    ::getrusage (RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss / 1024;
}

// The last Ogg page of a stream claiming another length, with its checksum made
// good again, so that the damage passes every check but the length.
void claimOggFrames (juce::MemoryBlock& bytes, juce::uint64 frames)
{
    const auto text = std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    const auto page = text.rfind ("OggS");
    for (size_t i = 0; i < 8; ++i)
        bytes[page + 6 + i] = (char) (frames >> (8 * i));

    putLittleEndian (bytes, page + 22, 0, 4);
    juce::uint32 crc = 0;
    for (auto i = page; i < bytes.getSize(); ++i)
    {
        crc ^= (juce::uint32) (juce::uint8) bytes[i] << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    putLittleEndian (bytes, page + 22, crc, 4);
}

enum class Outcome
{
    refused,                // with one line that ends in the case's message
    renderedWithWarning,    // as far as the data goes, with one warning line
    renderedToTheEnd,       // a header without a true length: all the file holds
    renderedAsOtherSamples, // bytes that mean other samples, of which those that are not numbers are silenced
    rendered,               // the damage left a shorter but consistent file
    renderedAsIntact        // readers look past the damage: exactly what the file rendered before it
};

// The valid stereo files that the damage starts from, in libsndfile's format codes.
constexpr int kWav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kExtensibleWav = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
constexpr int kAiff = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
constexpr int kFlac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
constexpr int kOgg = SF_FORMAT_OGG | SF_FORMAT_VORBIS;

struct DamageCase
{
    const char* name;
    int format;                                // of the valid file the damage starts from
    void (*damage) (juce::MemoryBlock& bytes); // changes a few bytes, or cuts the file
    Outcome outcome = Outcome::renderedWithWarning;
    const char* refusal = nullptr;
    long mostMegabytes = 512; // that the render may hold, against memory in proportion to a header's claims
};

void PrintTo (const DamageCase& damageCase, std::ostream* stream) { *stream << damageCase.name; }

const char* const kChainedOggRefusal = "it is a chained Ogg stream, several streams one after another, of which "
                                       "vesk-render reads only single ones; split it into its streams first";

// 211 bytes of a WAV whose INFO list libsndfile 1.2 never finishes reading.
const unsigned char kHeaderReadForEver[] {
    0x52, 0x49, 0x46, 0x46, 0xea, 0x0e, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6d, 0x74, 0x20, 0x10, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x40, 0x1f, 0x00, 0x00, 0x00, 0x7d, 0x00, 0x00, 0x04, 0x00, 0x10, 0x00,
    0x4c, 0x49, 0x53, 0x54, 0xce, 0x00, 0x00, 0x00, 0x49, 0x4e, 0x46, 0x4f, 0x49, 0x4e, 0xc6, 0xb2, 0xf3, 0xff,
    0xff, 0xff, 0x72, 0x65, 0x9a, 0x9b, 0x14, 0x74, 0x65, 0x78, 0x8f, 0xdf, 0xce, 0xff, 0xb6, 0xb0, 0xaf, 0xbc,
    0x0c, 0x00, 0x00, 0x00, 0x73, 0x65, 0x65, 0x64, 0x20, 0x74, 0x65, 0x78, 0x82, 0xdf, 0xcd, 0xff, 0x49, 0x53,
    0x46, 0x54, 0x20, 0x00, 0x00, 0x00, 0x73, 0x65, 0xa2, 0x9b, 0xdf, 0x8b, 0x9a, 0x87, 0x0b, 0xdf, 0xd1, 0xdf,
    0xdf, 0x93, 0x96, 0x9d, 0x8c, 0x91, 0xff, 0xff, 0xab, 0xb6, 0x46, 0x46, 0xa0, 0x02, 0x00, 0x00, 0x57, 0x41,
    0x56, 0x45, 0x66, 0x6d, 0x74, 0x20, 0x28, 0x00, 0x00, 0x00, 0xfe, 0xff, 0x03, 0x00, 0x40, 0x1f, 0x00, 0x00,
    0x80, 0xbb, 0x00, 0x00, 0x06, 0x00, 0x10, 0x00, 0x16, 0x00, 0xfe, 0xff, 0x03, 0x00, 0x40, 0x1f, 0x00, 0x00,
    0x80, 0xbb, 0x00, 0x00, 0x06, 0x00, 0x10, 0x00, 0x16, 0x00, 0x10, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x73, 0x65, 0x65, 0x64, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
};

const DamageCase damageCases[] {
    { "WavClaimingTensOfThousandsOfChannels", kWav,
      [] (juce::MemoryBlock& b) { putLittleEndian (b, chunkBody (b, "fmt ") + 2, 40000, 2); }, Outcome::refused,
      "it is not audio that vesk-render reads (too many channels specified)" },
    // The channel layout of an extensible WAV once took a bit for each channel claimed.
    { "ExtensibleWavClaimingTensOfThousandsOfChannels", kExtensibleWav,
      [] (juce::MemoryBlock& b) { putLittleEndian (b, chunkBody (b, "fmt ") + 2, 40000, 2); }, Outcome::refused,
      "it is not audio that vesk-render reads (too many channels specified)" },
    { "WavClaimingSixtyFiveChannels", kWav,
      [] (juce::MemoryBlock& b) { putLittleEndian (b, chunkBody (b, "fmt ") + 2, 65, 2); }, Outcome::refused,
      "it claims 65 channels; vesk-render reads at most 64" },
    { "WavWithNoChannels", kWav, [] (juce::MemoryBlock& b) { putLittleEndian (b, chunkBody (b, "fmt ") + 2, 0, 2); },
      Outcome::refused, "it is not audio that vesk-render reads (*)" },
    { "WavAt1000Hz", kWav, [] (juce::MemoryBlock& b) { putLittleEndian (b, chunkBody (b, "fmt ") + 4, 1000, 4); },
      Outcome::refused, "its sample rate, 1000 Hz, is outside 8 kHz to 768 kHz" },
    { "WavAtOneMegahertz", kWav,
      [] (juce::MemoryBlock& b) { putLittleEndian (b, chunkBody (b, "fmt ") + 4, 1000000, 4); }, Outcome::refused,
      "its sample rate, 1000000 Hz, is outside 8 kHz to 768 kHz" },
    { "WavOfZeroBitSamples", kWav, [] (juce::MemoryBlock& b) { putLittleEndian (b, chunkBody (b, "fmt ") + 14, 0, 2); },
      Outcome::refused, "it is not audio that vesk-render reads (*)" },
    { "WavOfAnUnknownEncoding", kWav, [] (juce::MemoryBlock& b) { putLittleEndian (b, chunkBody (b, "fmt "), 2, 2); },
      Outcome::refused, "it is not audio that vesk-render reads (*)" },
    { "EmptyFile", kWav, [] (juce::MemoryBlock& b) { b.setSize (0); }, Outcome::refused, "it is empty" },
    // libsndfile measures a WAV's and an AIFF's data against the file's size.
    { "WavClaimingABillionFrames", kWav,
      [] (juce::MemoryBlock& b) { putLittleEndian (b, chunkBody (b, "data") - 4, 0xfffffff0u, 4); },
      Outcome::renderedToTheEnd },
    { "WavCutShort", kWav, cutToHalf, Outcome::rendered },
    // Streaming writers, which cannot seek back to the header, leave the size of
    // the data unset; a size of nothing is a file of no audio.
    { "WavWithItsDataSizeZero", kWav,
      [] (juce::MemoryBlock& b) { putLittleEndian (b, chunkBody (b, "data") - 4, 0, 4); }, Outcome::refused,
      "it holds no audio" },
    { "WavWithItsDataSizeAllOnes", kWav,
      [] (juce::MemoryBlock& b) { putLittleEndian (b, chunkBody (b, "data") - 4, 0xffffffffu, 4); },
      Outcome::renderedToTheEnd },
    // 16-bit samples read as 64-bit floats: noise, some of it NaN, which is silenced and said so.
    { "WavOf64BitFloats", kWav, claimDoubles, Outcome::renderedAsOtherSamples },
    // The framework's reader once read the labels at the end of the file again and again, for ever.
    { "WavWithCueLabelsCutShort", kWav,
      [] (juce::MemoryBlock& b)
      {
          appendCuesWithLabels (b);
          b.setSize (b.getSize() - 20);
      },
      Outcome::rendered },
    { "WavEndingInALabelListThatHoldsOnlyItsType", kWav,
      [] (juce::MemoryBlock& b) { appendChunk (b, Endian::little, "LIST", juce::MemoryBlock ("adtl", 4), 100); },
      Outcome::rendered },
    // A chunk the framework reads whole into memory, claiming four gigabytes
    // (and, running past the file's end, hiding the samples behind it).
    { "WavWithAMetadataChunkClaimingGigabytes", kWav,
      [] (juce::MemoryBlock& b)
      {
          const auto at = chunkBody (b, "data") - 8;
          const char chunk[] { 's', 'm', 'p', 'l', '\xf0', '\xff', '\xff', '\xff' };
          b.insert (chunk, sizeof (chunk), at);
      },
      Outcome::refused, "it is not audio that vesk-render reads (*)" },
    // A header libsndfile 1.2 reads for ever (an INFO item claiming nearly 4 GiB,
    // found by the fuzzer): refused in one line before libsndfile sees it.
    { "WavHeaderThatLibsndfileReadsForEver", kWav,
      [] (juce::MemoryBlock& b) { b.replaceAll (kHeaderReadForEver, sizeof (kHeaderReadForEver)); }, Outcome::refused,
      "*" },
    { "AiffCutShort", kAiff, cutToHalf, Outcome::rendered },
    // Each chunk once took seconds and a hundred megabytes, for the entries its count claimed.
    { "AiffOfManyMarkersAndCommentsThatHoldNone", kAiff, appendEmptyMarkersAndComments, Outcome::rendered },
    { "FlacClaimingABillionFrames", kFlac, [] (juce::MemoryBlock& b) { claimFlacFrames (b, 1000000000); } },
    { "FlacCutShort", kFlac, cutToHalf },
    // Eight channels in the stream header, two in every frame (a reader once
    // took pointers for the missing six from garbage): the decoder stops at the
    // first frame, and nothing would be rendered but the tail.
    { "FlacFramesDisagreeingWithItsHeader", kFlac,
      [] (juce::MemoryBlock& b)
      {
          setStreamInfoFields (b, streamInfoFields (b) | ((juce::uint64) 7 << 41));
          claimFlacFrames (b, 1000000000);
      },
      Outcome::refused, "none of its audio could be decoded" },
    { "OggClaimingABillionFrames", kOgg, [] (juce::MemoryBlock& b) { claimOggFrames (b, 1000000000); } },
    // Cut in half, the short stream's pages hold no audio that decodes (SoX too
    // reads none of it): refused rather than rendered as the tail's silence.
    { "OggCutShort", kOgg, cutToHalf, Outcome::refused, "none of its audio could be decoded" },

    // Chunks out of their place or their shape. Where other readers agree on the
    // audio, it is rendered; where there is none to agree on, refused.
    { "WavWithoutDataChunk", kWav,
      [] (juce::MemoryBlock& b)
      {
          b.setSize (chunkBody (b, "data") - 8);
          putLittleEndian (b, 4, (juce::uint32) b.getSize() - 8, 4);
      },
      Outcome::refused, "it is not audio that vesk-render reads (*)" },
    { "WavWithDataBeforeFormat", kWav, moveFormatAfterData, Outcome::refused,
      "it is not audio that vesk-render reads (*)" },
    // Read at its pad byte, the next chunk's name is out of step with its bytes.
    { "WavWithAnOddChunkMissingItsPadByte", kWav,
      [] (juce::MemoryBlock& b) { insertChunkBeforeData (b, "note", textBlock ("odd"), false); }, Outcome::refused,
      "it is not audio that vesk-render reads (*)" },
    { "WavWhoseRiffSizeEndsBeforeData", kWav,
      [] (juce::MemoryBlock& b) { putLittleEndian (b, 4, (juce::uint32) chunkBody (b, "data") - 16, 4); },
      Outcome::renderedAsIntact },
    // Only the first data chunk is the file's audio, if any is: never the second.
    { "WavWithTwoDataChunks", kWav, appendSecondData, Outcome::refused, "it is not audio that vesk-render reads (*)" },
    { "AiffWithItsSoundDataSizeZero", kAiff,
      [] (juce::MemoryBlock& b) { putBigEndian (b, chunkBody (b, "SSND") - 4, 0, 4); }, Outcome::renderedAsIntact },
    { "AiffWithItsFrameCountZero", kAiff,
      [] (juce::MemoryBlock& b) { putBigEndian (b, chunkBody (b, "COMM") + 2, 0, 4); }, Outcome::renderedAsIntact },

    // Layouts and rates that only a damaged header claims.
    // Past the largest signed 32-bit number: never told as a negative rate.
    { "WavAtFourGigahertz", kWav,
      [] (juce::MemoryBlock& b) { putLittleEndian (b, chunkBody (b, "fmt ") + 4, 4000000000u, 4); }, Outcome::refused,
      "it is not audio that vesk-render reads (its header gives no sample rate, channel count and length that agree)" },
    // Six channels at 44,098 Hz in the stream header, two at 44,100 Hz in every
    // frame: the header's layout is no audio at all.
    { "FlacHeaderClaimingAnotherLayoutThanItsFrames", kFlac,
      [] (juce::MemoryBlock& b)
      {
          constexpr auto rateAndChannels = (((juce::uint64) 1 << 23) - 1) << 41;
          setStreamInfoFields (b, (streamInfoFields (b) & ~rateAndChannels) | ((juce::uint64) 44098 << 44) |
                                      ((juce::uint64) 5 << 41));
      },
      Outcome::refused, "none of its audio could be decoded" },
    // AIFF holds any rate; libsndfile reads whole numbers of hertz.
    { "AiffAtAFractionalRate", kAiff, [] (juce::MemoryBlock& b) { setAiffRate (b, 44100.5); },
      Outcome::renderedAsIntact },
    // A stream that changes its layout or its rate part way: no single render is right.
    { "ChainedOggOfStereoThenMono", kOgg, [] (juce::MemoryBlock& b) { appendOggLink (b, 1, 44100.0); },
      Outcome::refused, kChainedOggRefusal },
    { "ChainedOggChangingItsRate", kOgg, [] (juce::MemoryBlock& b) { appendOggLink (b, 2, 48000.0); }, Outcome::refused,
      kChainedOggRefusal },

    // Chunks a reader must walk past, of XML nested deeper than any parser's stack.
    { "WavWithDeepIxml", kWav, insertDeepIxml, Outcome::renderedAsIntact },
    { "WavWithDeepAxml", kWav, insertDeepAxml, Outcome::renderedAsIntact },

    // Metadata of a million entries, all in the file: read within a bounded memory, or skipped.
    { "WavOfAMillionCuePoints", kWav, appendMillionCuePoints, Outcome::renderedToTheEnd, nullptr, 100 },
    { "WavWithAnInstrumentOfAMillionLoops", kWav, appendMillionLoops, Outcome::renderedToTheEnd, nullptr, 100 },
    { "WavOfAMillionLabels", kWav, appendMillionLabels, Outcome::renderedToTheEnd, nullptr, 100 },
};

class DamagedInput : public testing::TestWithParam<DamageCase>
{
protected:
    static constexpr int kFrames = 22050;
    static constexpr double kRate = 44100.0;

    juce::File makeDamagedInput (const DamageCase& c)
    {
        const auto file = directory["in"].withFileExtension (extensionOf (c.format));
        writeAudioFile (file, c.format, makeTestSignal (2, kFrames, kRate), kRate);

        changeBytes (file, c.damage);
        return file;
    }

    // What the file renders to before its damage, apart from the test's directory.
    static std::string renderIntact (const DamageCase& c)
    {
        const TestDirectory apart;
        const auto file = apart["in"].withFileExtension (extensionOf (c.format));
        writeAudioFile (file, c.format, makeTestSignal (2, kFrames, kRate), kRate);
        const auto result = runRender ({ file.getFullPathName(), apart["out.wav"].getFullPathName(), "--tail", kTail });
        EXPECT_EQ (result.exitCode, 0) << result.output;
        return contentOf (apart["out.wav"]);
    }

    static constexpr const char* kTail = "0.25";
    TestDirectory directory;
};

// Refused with one line, or rendered as far as the file really goes with one
// warning line: never a crash, a runaway render or a file left behind.
TEST_P (DamagedInput, IsRefusedOrRenderedAsFarAsItGoes)
{
    const auto& c = GetParam();
    const auto input = makeDamagedInput (c);
    const auto output = directory["out.wav"];
    const auto filesBefore = directory.snapshot();

    // Within a gigabyte, memory sized by what a header claims fails at once.
    const auto result =
        runRenderWithin ({ input.getFullPathName(), output.getFullPathName(), "--tail", kTail }, 1 << 30);

    EXPECT_LE (result.output.indexOfChar ('\n'), result.output.length() - 1) << "more than one line: " << result.output;
    EXPECT_LT (peakRenderMegabytes(), 512) << "memory in proportion to what the header claims";
    // A sanitizer's shadow memory multiplies what a render holds; memory in
    // proportion to a header's claims would still pass the general bound.
    const auto mostMegabytes = VESK_ADDRESS_SANITIZER || VESK_THREAD_SANITIZER ? 512L : c.mostMegabytes;
    EXPECT_LT (result.peakMegabytes, mostMegabytes) << "memory in proportion to what the header claims";

    if (c.outcome == Outcome::refused)
    {
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_TRUE (
            result.output.matchesWildcard ("vesk-render: cannot read \"*\": " + juce::String (c.refusal) + "\n", false))
            << result.output;
        EXPECT_TRUE (directory.snapshot() == filesBefore) << "a file was written, changed or left behind";
        return;
    }

    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto rendered = readAudioFile (output);
    const auto tail = juce::roundToInt (juce::String (kTail).getDoubleValue() * kRate);
    // Whatever a damaged header claims, the audio is the stereo 44.1 kHz it was made as.
    EXPECT_EQ (rendered.samples.getNumChannels(), 2);
    EXPECT_EQ (rendered.sampleRate, kRate);

    if (c.outcome == Outcome::renderedWithWarning)
    {
        ASSERT_TRUE (result.output.matchesWildcard (
            "vesk-render: warning: IN's header claims * frames, but it holds only *; rendered those\n", false))
            << result.output;
        // Vorbis may decode its last block's padding, which the damaged end no longer trims.
        const auto held = result.output.fromFirstOccurrenceOf ("holds only ", false, false).getLargeIntValue();
        EXPECT_LE (held, kFrames + 2048);
        EXPECT_EQ (rendered.samples.getNumSamples(), held + tail);
    }
    else if (c.outcome == Outcome::renderedToTheEnd)
    {
        EXPECT_EQ (result.output, juce::String());
        EXPECT_EQ (rendered.samples.getNumSamples(), kFrames + tail);
    }
    else if (c.outcome == Outcome::renderedAsIntact)
    {
        EXPECT_EQ (result.output, juce::String());
        EXPECT_TRUE (contentOf (output) == renderIntact (c)) << "not the audio of the file before its damage";
    }
    else if (c.outcome == Outcome::renderedAsOtherSamples)
    {
        EXPECT_TRUE (result.output.matchesWildcard ("vesk-render: warning: IN holds * samples that are not numbers "
                                                    "(NaN or infinity); rendered them as silence\n",
                                                    false))
            << result.output;
    }
    else
    {
        EXPECT_EQ (result.output, juce::String());
        EXPECT_LE (rendered.samples.getNumSamples(), kFrames + tail);
    }

    EXPECT_EQ (directory.snapshot().size(), filesBefore.size() + 1) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P (Cases, DamagedInput, testing::ValuesIn (damageCases), nameOfCase<DamageCase>);

//==============================================================================
// Metadata carried from IN to OUT

// Metadata from one format to another: what OUT holds of IN's, and one
// warning line naming what it cannot hold.
struct CarriedCase
{
    const char* name;
    const char* input;
    void (*makeInput) (const juce::File& file);
    const char* output;
    AudioMetadata (*carried)(); // what OUT holds afterwards
    const char* warning = nullptr;
};

void PrintTo (const CarriedCase& carried, std::ostream* stream) { *stream << carried.name; }

const juce::AudioBuffer<float> kShortStereo = makeTestSignal (2, 4410, 44100.0);

AudioMetadata someText()
{
    AudioMetadata metadata;
    metadata.text[SF_STR_TITLE] = "Brass at dusk";
    metadata.text[SF_STR_ARTIST] = "Zo\xc3\xab";
    return metadata;
}

// Text with all that libsndfile writes to WAV besides.
AudioMetadata everythingWavHolds()
{
    auto metadata = someText();

    SF_BROADCAST_INFO broadcast {};
    std::strcpy (broadcast.description, "Take 3");
    std::strcpy (broadcast.originator, "Vesk");
    std::strcpy (broadcast.originator_reference, "VESK0001");
    // The date and time fill their fields whole, with no terminating zero.
    std::memcpy (broadcast.origination_date, "2026-01-02", sizeof broadcast.origination_date);
    std::memcpy (broadcast.origination_time, "03:04:05", sizeof broadcast.origination_time);
    broadcast.time_reference_low = 44100;
    metadata.broadcast = broadcast;

    for (const auto& [identifier, position] : { std::pair { 1, 1000u }, std::pair { 2, 3000u } })
    {
        SF_CUE_POINT cue {};
        cue.indx = identifier;
        cue.position = position;
        cue.fcc_chunk = 0x61746164; // "data"
        cue.sample_offset = position;
        metadata.cues.push_back (cue);
    }

    SF_INSTRUMENT instrument {};
    instrument.basenote = 60;
    instrument.velocity_hi = 127;
    instrument.key_hi = 127;
    instrument.loop_count = 1;
    instrument.loops[0] = { SF_LOOP_FORWARD, 100, 2000, 0 };
    metadata.instrument = instrument;
    return metadata;
}

AudioMetadata broadcastOnly()
{
    AudioMetadata metadata;
    metadata.broadcast = everythingWavHolds().broadcast;
    return metadata;
}

// A WAV's INFO items each of an odd length with the pad byte after it, the
// terminating zero counted in the length, as some writers put them.
void writeWavWithOddLengthInfo (const juce::File& file)
{
    writeAudioFile (file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kShortStereo, 44100.0);
    juce::MemoryOutputStream info;
    info.write ("INFO", 4);
    for (const auto& [id, text] : { std::pair { "INAM", "Dusk" }, std::pair { "IART", "Zo" } })
    {
        const auto length = (int) std::strlen (text) + 1;
        info.write (id, 4);
        info.writeInt (length);
        info.write (text, (size_t) length);
        if (length % 2 != 0)
            info.writeByte (0);
    }
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    appendChunk (bytes, Endian::little, "LIST", info.getMemoryBlock());
    file.replaceWithData (bytes.getData(), bytes.getSize());
}

template <int format, AudioMetadata (*metadata)()> void writeWithMetadata (const juce::File& file)
{
    writeAudioFile (file, format, kShortStereo, 44100.0, metadata());
}

class CarriedMetadata : public testing::TestWithParam<CarriedCase>
{
protected:
    TestDirectory directory;
};

TEST_P (CarriedMetadata, IsWhatOutHoldsOfInsAndTheRestIsNamed)
{
    const auto& c = GetParam();
    c.makeInput (directory[c.input]);

    const auto result =
        runRender ({ directory[c.input].getFullPathName(), directory[c.output].getFullPathName(), "--tail", "0" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_EQ (result.output,
               c.warning == nullptr ? juce::String() : "vesk-render: " + juce::String (c.warning) + "\n");

    const auto expected = c.carried();
    const auto carried = readAudioFile (directory[c.output]).metadata;

    for (const auto& [kind, text] : expected.text)
        EXPECT_EQ (carried.text.count (kind) != 0 ? carried.text.at (kind) : "(none)", text) << "text of kind " << kind;

    ASSERT_EQ (carried.broadcast.has_value(), expected.broadcast.has_value());
    if (const auto broadcast = expected.broadcast)
    {
        EXPECT_STREQ (carried.broadcast->description, broadcast->description);
        EXPECT_STREQ (carried.broadcast->originator, broadcast->originator);
        EXPECT_STREQ (carried.broadcast->originator_reference, broadcast->originator_reference);
        // Fields of a fixed width, without a terminating zero when full.
        const auto field = [] (const auto& chars) { return std::string (chars, sizeof (chars)); };
        EXPECT_EQ (field (carried.broadcast->origination_date), field (broadcast->origination_date));
        EXPECT_EQ (field (carried.broadcast->origination_time), field (broadcast->origination_time));
        EXPECT_EQ (carried.broadcast->time_reference_low, broadcast->time_reference_low);
        EXPECT_EQ (carried.broadcast->time_reference_high, broadcast->time_reference_high);
    }

    ASSERT_EQ (carried.cues.size(), expected.cues.size());
    for (size_t i = 0; i < expected.cues.size(); ++i)
    {
        EXPECT_EQ (carried.cues[i].indx, expected.cues[i].indx);
        EXPECT_EQ (carried.cues[i].position, expected.cues[i].position);
        EXPECT_EQ (carried.cues[i].sample_offset, expected.cues[i].sample_offset);
    }

    ASSERT_EQ (carried.instrument.has_value(), expected.instrument.has_value());
    if (const auto instrument = expected.instrument)
    {
        EXPECT_EQ (carried.instrument->basenote, instrument->basenote);
        ASSERT_EQ (carried.instrument->loop_count, instrument->loop_count);
        for (int i = 0; i < instrument->loop_count; ++i)
        {
            EXPECT_EQ (carried.instrument->loops[i].mode, instrument->loops[i].mode);
            EXPECT_EQ (carried.instrument->loops[i].start, instrument->loops[i].start);
            EXPECT_EQ (carried.instrument->loops[i].end, instrument->loops[i].end);
        }
    }
}

const CarriedCase carriedCases[] {
    { "OddLengthInfoItems", "in.wav", writeWavWithOddLengthInfo, "out.wav",
      []
      {
          AudioMetadata metadata;
          metadata.text[SF_STR_TITLE] = "Dusk";
          metadata.text[SF_STR_ARTIST] = "Zo";
          return metadata;
      } },
    { "FlacTextToWav", "in.flac", writeWithMetadata<SF_FORMAT_FLAC | SF_FORMAT_PCM_16, someText>, "out.wav", someText },
    { "FlacTextToOgg", "in.flac", writeWithMetadata<SF_FORMAT_FLAC | SF_FORMAT_PCM_16, someText>, "out.ogg", someText },
    { "EverythingWavHoldsToWav", "in.wav", writeWithMetadata<SF_FORMAT_WAV | SF_FORMAT_PCM_16, everythingWavHolds>,
      "out.wav", everythingWavHolds },
    { "BroadcastExtensionToFlac", "in.wav", writeWithMetadata<SF_FORMAT_WAV | SF_FORMAT_PCM_16, broadcastOnly>,
      "out.flac", [] { return AudioMetadata(); },
      "warning: FLAC holds no broadcast extension: IN's are left out of OUT" },
};

INSTANTIATE_TEST_SUITE_P (Cases, CarriedMetadata, testing::ValuesIn (carriedCases), nameOfCase<CarriedCase>);

// Every input that once made the fuzz target fail, now through vesk-render as a
// user runs it: refused or rendered, with at most one line, and nothing left behind.
TEST (FuzzRegressions, EveryInputThatOnceFailedEndsCleanly)
{
    const auto regressions = juce::File (buildPaths::fuzzRegressions).getChildFile ("render-input");
    for (const auto& entry : juce::RangedDirectoryIterator (regressions, false, "*", juce::File::findFiles))
    {
        SCOPED_TRACE (entry.getFile().getFileName());
        TestDirectory directory;
        const auto output = directory["out.wav"];
        const auto result = runRender ({ entry.getFile().getFullPathName(), output.getFullPathName(), "--tail", "0" });

        EXPECT_TRUE (result.exitCode == 0 || result.exitCode == 1) << "exit " << result.exitCode;
        EXPECT_LE (result.output.indexOfChar ('\n'), result.output.length() - 1) << result.output;
        EXPECT_EQ (directory.snapshot().size(), result.exitCode == 0 ? 1u : 0u) << "a file was left behind";
    }
}

// A WAV whose LIST chunk libsndfile 1.2 walks for ever: the list claims 4 GiB
// and, a few items in, an item's size added to what libsndfile has read of the
// list passes 2^32, so that its check of the item passes and its jump takes it
// back to an item it has read. Each variant changes the list's fields (offsets
// from the "LIST" tag); every one is refused at once, in one line, before
// libsndfile opens it, never by the last-resort limit on reading a header.
struct LoopingListCase
{
    const char* name;
    std::vector<std::pair<size_t, juce::uint32>> changes; // offsets from the LIST chunk's tag, and values
};

const LoopingListCase loopingListCases[] {
    { "AsFound", {} },
    { "ListSizeOfTheFileExactly", { { 4, 1190 } } },
    { "ListSizeBeyondTheFileByOne", { { 4, 1191 } } },
    { "ListSizeJustPastTheSecondItemsHeader", { { 4, 17 } } },
    { "ListSizeNineBytes", { { 4, 9 } } }, // the least that libsndfile walks at all
    { "FirstItemSizeZero", { { 12, 0 } } },
    { "LoopingItemSizeOdd", { { 20, 0xfffffff7 } } }, // padded to even before it is added
    { "LoopingItemSizeEven", { { 20, 0xfffffff8 } } },
    { "LoopingItemSizeTheLeastThatWraps", { { 20, 0xfffffff0 } } },
    // Types that hold no size of their own move every item after them by four bytes.
    { "ListTypeInfo", { { 8, 0x4f464e49 }, { 24, 0xfffffff7 } } },
    { "ListTypeAdtl", { { 8, 0x6c746461 }, { 24, 0xfffffff7 } } },
};

class LoopingList : public testing::TestWithParam<LoopingListCase>
{
};

TEST_P (LoopingList, IsRefusedBeforeLibsndfileReadsIt)
{
    const auto& c = GetParam();
    juce::MemoryBlock bytes;
    juce::File (buildPaths::fuzzRegressions)
        .getChildFile ("render-input/wav-list-item-wrapping-the-readers-count")
        .loadFileAsData (bytes);
    constexpr size_t list = 0x24; // after the RIFF header and the format chunk
    ASSERT_EQ (std::memcmp (static_cast<const char*> (bytes.getData()) + list, "LIST", 4), 0);
    for (const auto& [offset, value] : c.changes)
        putLittleEndian (bytes, list + offset, value, 4);

    TestDirectory directory;
    directory["in.wav"].replaceWithData (bytes.getData(), bytes.getSize());
    const auto result = runRender ({ directory["in.wav"].getFullPathName(), directory["out.wav"].getFullPathName() });

    EXPECT_EQ (result.exitCode, 1);
    EXPECT_TRUE (result.output.contains ("its LIST chunk holds an item longer than the list itself")) << result.output;
    EXPECT_EQ (result.output.trimEnd().indexOfChar ('\n'), -1) << result.output;
    EXPECT_FALSE (directory["out.wav"].exists());
}

INSTANTIATE_TEST_SUITE_P (Cases, LoopingList, testing::ValuesIn (loopingListCases), nameOfCase<LoopingListCase>);

// Out of memory at whatever point a render runs short of it: one line and
// exit 1, or a finished render; never a crash, and never a file left behind.
TEST (RenderOutput, RunningOutOfMemoryEndsInOneLineAndLeavesNothingBehind)
{
    if (kReservingAddressSpace)
        GTEST_SKIP() << "the sanitizer or emulator needs more address space than the limits tried here";

    TestDirectory directory;
    // The most channels at the highest rate, in the largest blocks: the most memory a render takes.
    writeAudioFile (directory["in.wav"], SF_FORMAT_WAV | SF_FORMAT_PCM_16, makeTestSignal (64, 1000, 768000.0),
                    768000.0);
    directory["out.wav"].replaceWithText ("an earlier render");
    const auto filesBefore = directory.snapshot();

    // Every 4 MB from too little to enough, and finely over the first megabyte
    // above what the program needs to start, where the first large allocation,
    // the input's read buffer of 1 MiB, is the one that fails.
    std::vector<rlim_t> limitsInKilobytes;
    for (rlim_t kilobytes = 16 * 1024; kilobytes <= 64 * 1024; kilobytes += 4 * 1024)
        limitsInKilobytes.push_back (kilobytes);
    for (rlim_t kilobytes = 16000; kilobytes <= 17200; kilobytes += 25)
        limitsInKilobytes.push_back (kilobytes);

    // Whether the program gets as far as its own code within the limit, every
    // time of a few: where the system places the libraries varies from run to run.
    const auto startsWithin = [] (rlim_t kilobytes)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
            if (runRenderWithin ({ "--version" }, kilobytes << 10).exitCode != 0)
                return false;
        return true;
    };

    auto ranShort = 0;
    for (const auto kilobytes : limitsInKilobytes)
    {
        SCOPED_TRACE (testing::Message() << kilobytes << " KB");
        const auto result =
            runRenderWithin ({ directory["in.wav"].getFullPathName(), directory["out.wav"].getFullPathName(), "--block",
                               "65536", "--tail", "0" },
                             kilobytes << 10);

        // Too little even to start the program is no test of it: the loader could
        // not map its libraries (it says so in words of its own), or the C++
        // runtime could not set aside its reserve for exceptions or run its static
        // constructors, so that the first exception, out of memory itself, ends
        // the process before the program's own code could catch it.
        if (result.exitCode == 127 || (result.exitCode == 128 + SIGABRT && ! startsWithin (kilobytes)))
            continue;

        if (result.exitCode == 0)
        {
            directory["out.wav"].replaceWithText ("an earlier render");
            continue;
        }

        EXPECT_EQ (result.exitCode, 1);
        EXPECT_EQ (result.output, "vesk-render: out of memory\n");
        EXPECT_TRUE (directory.snapshot() == filesBefore) << "a temporary file was left behind, or OUT changed";
        ++ranShort;
    }
    EXPECT_GT (ranShort, 0) << "no limit made the render run out of memory";
}

// A float WAV carries what its encoding needs beyond PCM's header: the float
// format tag, plain or in the extensible format chunk that more than two
// channels take, and a fact chunk with the frame count, without which readers warn.
TEST (RenderOutput, FloatWavHasTheHeaderItsEncodingRequires)
{
    for (const auto numChannels : { 2, 3 })
    {
        SCOPED_TRACE (testing::Message() << numChannels << " channels");
        TestDirectory directory;
        writeTestWav (directory["in.wav"], numChannels, 0.1, 44100.0);
        const auto result = runRender (
            { directory["in.wav"].getFullPathName(), directory["out.wav"].getFullPathName(), "--bits", "32" });
        ASSERT_EQ (result.exitCode, 0) << result.output;

        juce::MemoryBlock bytes;
        ASSERT_TRUE (directory["out.wav"].loadFileAsData (bytes));
        const auto fmt = chunkBody (bytes, "fmt ");
        if (numChannels == 2)
        {
            EXPECT_EQ (readLittleEndian (bytes, fmt, 2), 3u); // WAVE_FORMAT_IEEE_FLOAT
        }
        else
        {
            EXPECT_EQ (readLittleEndian (bytes, fmt - 4, 4), 40u);
            EXPECT_EQ (readLittleEndian (bytes, fmt, 2), 0xfffeu); // WAVE_FORMAT_EXTENSIBLE
            EXPECT_EQ (readLittleEndian (bytes, fmt + 24, 2), 3u); // of IEEE floats
        }

        const auto fact = chunkBody (bytes, "fact");
        EXPECT_LT (fact, chunkBody (bytes, "data"));
        EXPECT_EQ (readLittleEndian (bytes, fact - 4, 4), 4u);
        EXPECT_EQ (readLittleEndian (bytes, fact, 4),
                   (juce::uint32) readAudioFile (directory["out.wav"]).samples.getNumSamples());
    }
}

//==============================================================================
// Stopped from outside

struct StopSignalCase
{
    const char* name;
    int number;
};

void PrintTo (const StopSignalCase& stopSignal, std::ostream* stream) { *stream << stopSignal.name; }

class StopSignal : public testing::TestWithParam<StopSignalCase>
{
};

// A render stopped part way, by one signal or by two in quick succession (the
// second arriving while the first is cleaning up), removes its temporary file,
// leaves OUT as it was and ends as the signal says.
TEST_P (StopSignal, RemovesTheTemporaryFileAndLeavesOutAsItWas)
{
    const auto signalNumber = GetParam().number;

    for (const auto times : { 1, 2 })
    {
        SCOPED_TRACE (testing::Message() << "x" << times);
        TestDirectory directory;
        // Block by block of one sample, long enough to be caught in the middle.
        writeTestWav (directory["in.wav"], 1, 60.0, 8000.0);
        directory["out.wav"].replaceWithText ("an earlier render");
        const auto filesBefore = directory.snapshot();

        const auto pid = startRender (
            { directory["in.wav"].getFullPathName(), directory["out.wav"].getFullPathName(), "--block", "1" });
        ASSERT_GT (pid, 0);

        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        while (! hasTemporaryFile (directory) && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (1);

        for (int i = 0; i < times; ++i)
            ::kill (pid, signalNumber);

        int status = 0;
        ::waitpid (pid, &status, 0);
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signalNumber) << "status " << status;
        EXPECT_TRUE (directory.snapshot() == filesBefore) << "a temporary file was left behind, or OUT changed";
    }
}

// Every signal whose default is to end the program, short of those for the
// program's own faults.
const StopSignalCase stopSignals[] {
    { "Interrupt", SIGINT },     { "Terminate", SIGTERM },     { "HangUp", SIGHUP },          { "Quit", SIGQUIT },
    { "User1", SIGUSR1 },        { "User2", SIGUSR2 },         { "Alarm", SIGALRM },          { "BrokenPipe", SIGPIPE },
    { "CpuTimeLimit", SIGXCPU }, { "FileSizeLimit", SIGXFSZ }, { "VirtualAlarm", SIGVTALRM }, { "Profiling", SIGPROF },
};

INSTANTIATE_TEST_SUITE_P (Cases, StopSignal, testing::ValuesIn (stopSignals), nameOfCase<StopSignalCase>);

// A signal ignored when the tool starts, as nohup ignores SIGHUP, stays
// ignored: the render goes on to the end.
TEST (RenderOutput, ASignalIgnoredAtStartStaysIgnored)
{
    TestDirectory directory;
    // Block by block of one sample, long enough to be caught in the middle.
    writeTestWav (directory["in.wav"], 1, 60.0, 8000.0);
    RenderCommand command (
        { directory["in.wav"].getFullPathName(), directory["out.wav"].getFullPathName(), "--block", "1" });

    const auto pid = ::fork();
    if (pid == 0)
    {
        std::signal (SIGHUP, SIG_IGN);
        command.run();
    }
    ASSERT_GT (pid, 0);

    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (! hasTemporaryFile (directory) && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (1);

    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, WNOHANG), 0) << "the render ended before the signal";
    ::kill (pid, SIGHUP);
    ::waitpid (pid, &status, 0);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "status " << status;
    EXPECT_EQ (readAudioFile (directory["out.wav"]).samples.getNumSamples(), 492000);
}

//==============================================================================
// What the tool prints

TEST (RenderOutput, HelpListsEveryOption)
{
    const auto result = runRender ({ "--help" }, juce::ChildProcess::wantStdOut);

    EXPECT_EQ (result.exitCode, 0);

    for (const auto* option : { "IN OUT", "--demo OUT", "--tail SECONDS", "--block N", "--threads N", "--bits 16|24|32",
                                "--help", "Exit status" })
        EXPECT_TRUE (result.output.contains (option)) << option;

    EXPECT_TRUE (result.output.contains ("An existing OUT file is replaced")) << "nothing says OUT is replaced";
}

// The options of the settings come from the settings' table, and so must their
// help and their rows in the manual: the usage, the meaning, the values and
// the initial ones of each, and the man page's entry.
TEST (RenderOutput, HelpAndManualDescribeEverySettingAsTheTableDoes)
{
    const auto help = runRender ({ "--help" }, juce::ChildProcess::wantStdOut).output;
    const auto manual = juce::File (buildPaths::sourceDir).getChildFile ("docs/vesk-render.md").loadFileAsString();
    const auto manPage = juce::File (buildPaths::sourceDir).getChildFile ("docs/vesk-render.1").loadFileAsString();

    const auto options = settingOptions();
    ASSERT_FALSE (options.empty());
    for (const auto& option : options)
    {
        SCOPED_TRACE (option.usage);
        EXPECT_TRUE (help.contains (option.usage.paddedRight (' ', 17) + option.meaning + ":"));
        EXPECT_TRUE (help.contains (option.values + " (default " + option.initialValues + ")"));
        EXPECT_TRUE (manual.contains ("| `" + option.usage + "` | " + option.meaning + ": " + option.values + " | `" +
                                      option.initialValues + "` |"));
        const auto name = option.usage.upToFirstOccurrenceOf (" ", false, false);
        const auto value = option.usage.fromFirstOccurrenceOf (" ", false, false);
        EXPECT_TRUE (manPage.contains (".BI " + name.replace ("-", "\\-") + " \" " + value + "\""));
    }
}

// The version of the tool and of the libsndfile that reads and writes its files.
TEST (RenderOutput, VersionNamesTheToolAndItsLibsndfile)
{
    const auto result = runRender ({ "--version" }, juce::ChildProcess::wantStdOut);

    EXPECT_EQ (result.exitCode, 0);
    EXPECT_TRUE (result.output.matchesWildcard (
        "vesk-render ?*.?*.?* (" + juce::String::fromUTF8 (sf_version_string()) + ")\n", false))
        << result.output;
}

TEST (RenderOutput, SummarisesInOneLineAndKeepsStderrQuietOffTerminal)
{
    TestDirectory directory;
    writeTestWav (directory["in.wav"], 2, 6.0, 8000.0);
    const juce::StringArray arguments { directory["in.wav"].getFullPathName(), directory["out.wav"].getFullPathName() };

    const auto summary = runRender (arguments, juce::ChildProcess::wantStdOut);
    EXPECT_EQ (summary.exitCode, 0);
    EXPECT_TRUE (summary.output.matchesWildcard (
        "wrote *out.wav: 7.50 s, 8000 Hz, stereo, WAV 32-bit float, rendered *\n", false))
        << summary.output;
    EXPECT_TRUE (summary.output.contains ("x real time") || summary.output.contains ("instantly")) << summary.output;

    const auto errors = runRender (arguments);
    EXPECT_EQ (errors.exitCode, 0);
    EXPECT_EQ (errors.output, juce::String()) << "progress or other noise on a stderr that is not a terminal";
}

TEST (RenderOutput, ShowsProgressOnTerminalForLongRendersOnly)
{
    TestDirectory directory;
    writeTestWav (directory["long.wav"], 1, 8.0, 8000.0);
    writeTestWav (directory["short.wav"], 1, 2.0, 8000.0);

    const auto longRender =
        runRenderOnTerminal ({ directory["long.wav"].getFullPathName(), directory["out.wav"].getFullPathName() });
    EXPECT_TRUE (longRender.contains ("\rvesk-render: 100% ")) << longRender;
    EXPECT_GT (juce::StringArray::fromTokens (longRender, "\r", "").size(), 50) << "too few updates: " << longRender;
    EXPECT_TRUE (longRender.contains ("wrote ")) << longRender;

    const auto shortRender =
        runRenderOnTerminal ({ directory["short.wav"].getFullPathName(), directory["out.wav"].getFullPathName() });
    EXPECT_FALSE (shortRender.containsChar ('%')) << shortRender;
    EXPECT_TRUE (shortRender.contains ("wrote ")) << shortRender;
}
} // namespace
