#include "CommandLine.h"

#include "NumberText.h"
#include "VeskProcessor.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
constexpr double maxTailSeconds = 60.0;

// A range counted in its steps: whole-number settings have one step per unit,
// the settings that move by 0.01 a hundred.
struct ControlRange
{
    int lowestStep;
    int highestStep;
    int stepsPerUnit;
};

// The ranges and steps of the editor's knobs.
constexpr ControlRange repeatsRange { 1, 16, 1 };
constexpr ControlRange decayRange { 0, 95, 100 };
constexpr ControlRange pitchRange { -12, 12, 1 };
constexpr ControlRange mixRange { 0, 100, 100 };

constexpr ControlRange blockSizeRange { 1, 65536, 1 };

juce::String formatSteps (int steps, int stepsPerUnit)
{
    if (steps % stepsPerUnit == 0)
        return juce::String (steps / stepsPerUnit);

    return juce::String ((double) steps / stepsPerUnit, 2).trimCharactersAtEnd ("0");
}

juce::String describe (const ControlRange& range)
{
    const auto lowest = formatSteps (range.lowestStep, range.stepsPerUnit);
    const auto highest = formatSteps (range.highestStep, range.stepsPerUnit);

    if (range.stepsPerUnit == 1)
        return "whole numbers from " + lowest + " to " + highest;

    return "values from " + lowest + " to " + highest + " in steps of " + formatSteps (1, range.stepsPerUnit);
}

// A plain decimal such as 12, -3 or 0.25, with a point whatever the locale.
// Exponents are left to the saved state: no setting needs one here.
std::optional<double> parseDecimal (const juce::String& text)
{
    if (! text.containsOnly ("0123456789.-"))
        return {};

    return NumberText::parseDouble (text.toStdString());
}

// The setting that the text names when it is one of the range's steps. A value
// between two steps is refused like one outside the range: the knob would snap
// it, but a command line should never mean something other than what it says.
std::optional<float> parseControlValue (const juce::String& text, const ControlRange& range)
{
    const auto number = parseDecimal (text);

    if (! number.has_value())
        return {};

    const auto scaled = *number * range.stepsPerUnit;
    const auto steps = std::round (scaled);

    // The tolerance only absorbs the binary error of decimals such as 0.29.
    if (std::abs (scaled - steps) > 1.0e-6 || steps < range.lowestStep || steps > range.highestStep)
        return {};

    // Through a whole count of steps, "-0" becomes a plain 0.
    const auto wholeSteps = (int) steps;
    return (float) ((double) wholeSteps / range.stepsPerUnit);
}

juce::Result refuse (const juce::String& option, const juce::String& accepted, const juce::String& given)
{
    return juce::Result::fail (option + " takes " + accepted + ", not " + given.quoted());
}

juce::Result parseVoiceValues (const juce::String& option, const juce::String& text, const ControlRange& range,
                               std::optional<std::array<float, VeskProcessor::kNumVoices>>& destination)
{
    const auto items = juce::StringArray::fromTokens (text, ",", "");

    if (items.size() != VeskProcessor::kNumVoices)
        return refuse (option, "three values separated by commas, for voices 1, 2 and 3", text);

    std::array<float, VeskProcessor::kNumVoices> values {};

    for (int v = 0; v < VeskProcessor::kNumVoices; ++v)
    {
        // Spaces after the commas are a natural way to write the list.
        const auto value = parseControlValue (items[v].trim(), range);

        if (! value.has_value())
            return refuse (option, describe (range), items[v]);

        values[(size_t) v] = *value;
    }

    destination = values;
    return juce::Result::ok();
}

juce::Result parseMix (const juce::String& text, RenderOptions& options)
{
    const auto value = parseControlValue (text, mixRange);

    if (! value.has_value())
        return refuse ("--mix", describe (mixRange), text);

    options.mix = *value;
    return juce::Result::ok();
}

juce::Result parseTail (const juce::String& text, RenderOptions& options)
{
    const auto seconds = parseDecimal (text);

    if (! seconds.has_value() || *seconds < 0.0 || *seconds > maxTailSeconds)
        return refuse ("--tail", "a number of seconds from 0 to " + juce::String (maxTailSeconds), text);

    options.tailSeconds = *seconds;
    return juce::Result::ok();
}

juce::Result parseBlockSize (const juce::String& text, RenderOptions& options)
{
    const auto size = parseControlValue (text, blockSizeRange);

    if (! size.has_value())
        return refuse ("--block", describe (blockSizeRange), text);

    options.blockSize = (int) *size;
    return juce::Result::ok();
}

juce::Result parseBits (const juce::String& text, RenderOptions& options)
{
    if (text != "16" && text != "24" && text != "32")
        return refuse ("--bits", "16, 24 or 32", text);

    options.bitsPerSample = text.getIntValue();
    return juce::Result::ok();
}

// The options that take a value, as "--name value" or "--name=value".
struct ValueOption
{
    const char* name;
    juce::Result (*parse) (const juce::String& value, RenderOptions& options);
};

const std::array<ValueOption, 7> valueOptions {
    { { "--repeats", [] (const juce::String& text, RenderOptions& options)
        { return parseVoiceValues ("--repeats", text, repeatsRange, options.repeats); } },
      { "--decay", [] (const juce::String& text, RenderOptions& options)
        { return parseVoiceValues ("--decay", text, decayRange, options.decay); } },
      { "--pitch", [] (const juce::String& text, RenderOptions& options)
        { return parseVoiceValues ("--pitch", text, pitchRange, options.pitch); } },
      { "--mix", parseMix },
      { "--tail", parseTail },
      { "--block", parseBlockSize },
      { "--bits", parseBits } }
};

const ValueOption* findValueOption (const juce::String& name)
{
    for (const auto& option : valueOptions)
        if (name == option.name)
            return &option;

    return nullptr;
}

// Paths are taken literally. JUCE reads a leading "~" as the home folder,
// which is the shell's business, so a relative path is anchored at the
// current directory explicitly.
juce::File resolvePath (const juce::String& path)
{
    if (juce::File::isAbsolutePath (path) && ! path.startsWithChar ('~'))
        return juce::File (path);

    return juce::File::getCurrentWorkingDirectory().getChildFile ("./" + path);
}

// Each format with the extensions that choose it and the sample sizes it holds,
// the first of them its default: WAV holds floats, AIFF and FLAC integers only.
struct FormatChoice
{
    OutputFormat format;
    const char* name;
    std::array<const char*, 2> extensions;
    std::array<int, 3> bits; // 0 where unused
};

const std::array<FormatChoice, 3> formatChoices { {
    { OutputFormat::wav, "WAV", { ".wav", nullptr }, { 32, 24, 16 } },
    { OutputFormat::aiff, "AIFF", { ".aif", ".aiff" }, { 24, 16, 0 } },
    { OutputFormat::flac, "FLAC", { ".flac", nullptr }, { 24, 16, 0 } },
} };

juce::Result chooseOutputFormat (RenderOptions& options)
{
    const auto extension = options.output.getFileExtension().toLowerCase();

    for (const auto& choice : formatChoices)
    {
        if (extension.isEmpty() || std::none_of (choice.extensions.begin(), choice.extensions.end(),
                                                 [&] (const char* e) { return e != nullptr && extension == e; }))
            continue;

        options.outputFormat = choice.format;

        if (options.bitsPerSample == 0)
            options.bitsPerSample = choice.bits.front();
        else if (std::find (choice.bits.begin(), choice.bits.end(), options.bitsPerSample) == choice.bits.end())
            return juce::Result::fail ("--bits " + juce::String (options.bitsPerSample) + " cannot be written as " +
                                       choice.name + ", which holds 16- or 24-bit samples");

        return juce::Result::ok();
    }

    return juce::Result::fail ("OUT " + options.output.getFileName().quoted() +
                               " must end in .wav, .aif, .aiff or .flac: vesk-render writes WAV, AIFF and FLAC");
}

juce::Result assignFiles (const juce::StringArray& files, RenderOptions& options)
{
    const auto expected = options.demo ? 1 : 2;

    if (files.size() < expected)
        return juce::Result::fail (files.isEmpty() && ! options.demo ? "no IN and OUT files given; see --help"
                                                                     : "no OUT file given; see --help");

    if (files.size() > expected)
        return juce::Result::fail (options.demo && files.size() == 2
                                       ? "--demo renders the built-in signal and takes no IN file, only OUT"
                                       : "unexpected argument " + files[expected].quoted() + " after OUT; see --help");

    if (! options.demo)
        options.input = resolvePath (files[0]);

    options.output = resolvePath (files[expected - 1]);
    return chooseOutputFormat (options);
}

juce::String formatSetting (float value, const ControlRange& range)
{
    return formatSteps ((int) std::round (value * (float) range.stepsPerUnit), range.stepsPerUnit);
}

juce::String formatSettings (const std::array<std::atomic<float>, VeskProcessor::kNumVoices>& values,
                             const ControlRange& range)
{
    juce::StringArray items;

    for (const auto& value : values)
        items.add (formatSetting (value.load (std::memory_order_relaxed), range));

    return items.joinIntoString (",");
}

// Two lines of the help text for one of the settings' options.
juce::String describeSettingOption (const juce::String& usage, const juce::String& meaning, const ControlRange& range,
                                    const juce::String& initialValues)
{
    return "  " + usage.paddedRight (' ', 17) + meaning + ":\n" + juce::String::repeatedString (" ", 19) +
           describe (range) + " (default " + initialValues + ")\n";
}
} // namespace

juce::Result parseCommandLine (const juce::StringArray& arguments, RenderOptions& options)
{
    if (arguments.contains ("--help") || arguments.contains ("-h"))
    {
        options.showHelp = true;
        return juce::Result::ok();
    }

    juce::StringArray files;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (! argument.startsWithChar ('-'))
        {
            files.add (argument);
            continue;
        }

        if (argument == "--demo")
        {
            options.demo = true;
            continue;
        }

        const auto name = argument.upToFirstOccurrenceOf ("=", false, false);
        const auto* option = findValueOption (name);

        if (option == nullptr)
            return juce::Result::fail ("unknown option " + name.quoted() + "; see --help");

        const auto hasInlineValue = argument.containsChar ('=');

        if (! hasInlineValue && i + 1 >= arguments.size())
            return juce::Result::fail (name + " needs a value; see --help");

        const auto value = hasInlineValue ? argument.fromFirstOccurrenceOf ("=", false, false) : arguments[++i];

        if (auto parsed = option->parse (value, options); parsed.failed())
            return parsed;
    }

    return assignFiles (files, options);
}

juce::String getHelpText()
{
    // The defaults shown are the processor's own initial values.
    const VeskProcessor initial;

    return "vesk-render runs the Vesk Vesk Vesk echo over an audio file.\n"
           "\n"
           "Usage:\n"
           "  vesk-render IN OUT [options]\n"
           "  vesk-render --demo OUT [options]\n"
           "\n"
           "IN is a WAV, AIFF, FLAC or Ogg Vorbis file of 1 to " +
           juce::String (kMaxInputChannels) +
           " channels at 8 kHz to 768 kHz.\n"
           "OUT is written at IN's sample rate in the format its name ends in: .wav,\n"
           ".aif or .aiff, or .flac. Mono stays mono and stereo stays stereo; of more\n"
           "channels, the first two run through the echo and the others are copied\n"
           "unchanged.\n"
           "\n"
           "Options (A, B and C are the values for voices 1, 2 and 3):\n" +
           describeSettingOption ("--repeats A,B,C", "echo taps of each voice", repeatsRange,
                                  formatSettings (initial.repeats, repeatsRange)) +
           describeSettingOption ("--decay A,B,C", "gain from one tap to the next", decayRange,
                                  formatSettings (initial.decay, decayRange)) +
           describeSettingOption ("--pitch A,B,C", "transposition in semitones", pitchRange,
                                  formatSettings (initial.pitch, pitchRange)) +
           describeSettingOption ("--mix M", "share of the echoes in the output", mixRange,
                                  formatSetting (initial.mix.load (std::memory_order_relaxed), mixRange)) +
           "  --tail SECONDS   silence added after IN so that the echoes ring out, from 0\n"
           "                   to " +
           juce::String (maxTailSeconds) + "; 0 keeps IN's length (default " +
           juce::String (VeskProcessor::kTailSeconds) +
           ",\n"
           "                   the longest an echo lasts: three half-second voices in a row)\n"
           "  --block N        samples per processing block, from 1 to " +
           juce::String (blockSizeRange.highestStep) +
           " (default 512)\n"
           "  --bits 16|24|32  16- or 24-bit integer or 32-bit float samples; WAV holds\n"
           "                   all three (default 32), AIFF and FLAC 16 or 24 (default 24)\n"
           "  --demo           render a built-in demonstration, a few drum hits and a\n"
           "                   short melody, instead of IN\n"
           "  --help           show this text\n"
           "\n"
           "A value outside its range or between two steps is refused, never clamped or\n"
           "rounded. Options may also be written as --mix=0.3.\n"
           "\n"
           "A damaged IN whose header claims more audio than the file holds renders what\n"
           "it holds, with a warning. OUT is written to a hidden temporary file beside it\n"
           "and renamed once complete, so a failed or interrupted render leaves no\n"
           "partial OUT. OUT may not be the same file as IN.\n"
           "Exit status: 0 on success, 1 when a file cannot be read or written, 2 for a\n"
           "bad command line.\n";
}
