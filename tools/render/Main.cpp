// vesk-render: runs the plug-in's echo over an audio file, or over a built-in
// demonstration, and writes the result in one of the formats of its table
// (OutputFormats.h). See --help.

#include "CommandLine.h"
#include "Renderer.h"
#include "StopSignals.h"

#include <iostream>

#include <unistd.h>

namespace
{
constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

// Renders shorter than this finish before a progress display would help.
constexpr double progressThresholdSeconds = 5.0;

void printError (const juce::String& message) { std::cerr << "vesk-render: " << message << std::endl; }

// A percentage that keeps rewriting one line of the terminal; nothing at all
// when stderr goes to a file or a pipe, whose readers want no such noise.
class TerminalProgress
{
public:
    void update (const RenderProgress& progress)
    {
        if (! enabled || (double) progress.totalFrames < progressThresholdSeconds * progress.sampleRate)
            return;

        const auto percent = (int) (100 * progress.framesDone / progress.totalFrames);

        if (percent != lastPercent)
        {
            std::cerr << "\rvesk-render: " << percent << "% " << std::flush;
            lastPercent = percent;
        }
    }

    // Clears the progress line, so that whatever comes next starts on a clean one.
    void clear()
    {
        if (lastPercent >= 0)
            std::cerr << "\r" << juce::String::repeatedString (" ", 20) << "\r" << std::flush;

        lastPercent = -1;
    }

private:
    bool enabled = ::isatty (STDERR_FILENO) != 0;
    int lastPercent = -1;
};

juce::String describeChannels (int numChannels)
{
    if (numChannels == 1)
        return "mono";

    if (numChannels == 2)
        return "stereo";

    return juce::String (numChannels) + " channels";
}

juce::String summarise (const RenderReport& report)
{
    const auto seconds = (double) report.frames / report.sampleRate;
    const auto depth = report.bitsPerSample == 0    ? juce::String()
                       : report.bitsPerSample == 32 ? juce::String (" 32-bit float")
                                                    : " " + juce::String (report.bitsPerSample) + "-bit";
    const auto format = report.formatName + depth;
    const auto speed = report.secondsTaken > 0.0 ? juce::String (seconds / report.secondsTaken, 1) + "x real time"
                                                 : juce::String ("instantly");

    return "wrote " + report.outputName + ": " + juce::String (seconds, 2) + " s, " +
           juce::String (report.sampleRate, 0) + " Hz, " + describeChannels (report.numChannels) + ", " + format +
           ", rendered " + speed;
}

// A header that claims more than its file holds: what was rendered instead.
juce::String describeShortInput (const RenderReport& report)
{
    return "warning: IN's header claims " + juce::String (report.claimedInputFrames) + " frames, but it holds only " +
           juce::String (report.inputFrames) + "; rendered those";
}

juce::String describeNonFiniteInput (const RenderReport& report)
{
    return "warning: IN holds " + juce::String (report.nonFiniteInputSamples) +
           " samples that are not numbers (NaN or infinity); rendered them as silence";
}

int run (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    RenderOptions options;

    if (auto parsed = parseCommandLine (arguments, options); parsed.failed())
    {
        printError (parsed.getErrorMessage());
        return exitUsage;
    }

    if (options.showHelp || options.showVersion)
    {
        std::cout << (options.showHelp ? getHelpText() : getVersionText());
        return exitSuccess;
    }

    removeTemporaryFilesOnStopSignals();
    TerminalProgress progress;
    RenderReport report;
    const auto rendered = render (options, report, [&progress] (const RenderProgress& p) { progress.update (p); });
    progress.clear();

    if (rendered.failed())
    {
        printError (rendered.getErrorMessage());
        return exitFailure;
    }

    if (report.inputFrames < report.claimedInputFrames)
        printError (describeShortInput (report));

    if (! report.metadataDropped.isEmpty())
        printError ("warning: " + report.formatName + " holds no " + joinList (report.metadataDropped, " or ") +
                    ": IN's are left out of OUT");

    if (report.nonFiniteInputSamples > 0)
        printError (describeNonFiniteInput (report));

    // Standard output may carry the audio itself; then the summary goes to a
    // terminal on stderr, or nowhere.
    if (! options.writesStandardOutput)
        std::cout << summarise (report) << std::endl;
    else if (::isatty (STDERR_FILENO) != 0)
        std::cerr << summarise (report) << std::endl;

    return exitSuccess;
}
} // namespace

int main (int argc, char* argv[])
{
    // Whatever goes wrong ends in one line and an exit status; unwinding also
    // removes the temporary file of a render in progress.
    try
    {
        return run (argc, argv);
    }
    catch (const std::bad_alloc&)
    {
        printError ("out of memory");
    }
    catch (const std::exception& e)
    {
        printError (e.what());
    }
    catch (...)
    {
        printError ("stopped by an unexpected error");
    }
    return exitFailure;
}
