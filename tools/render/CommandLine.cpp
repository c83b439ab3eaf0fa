#include "CommandLine.h"

#include "FileNames.h"
#include "NumberText.h"
#include "VeskProcessor.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

namespace
{
constexpr double maxTailSeconds = 60.0;

constexpr SettingRange blockSizeRange { 1.0, 65536.0, 1.0 };
// A thread per voice at most: the voices are what the threads share out.
constexpr SettingRange threadsRange { 1.0, (double) VeskProcessor::kNumVoices, 1.0 };

// A value of a range as the help and the messages show it: whole numbers as
// they are, others to the hundredth, the finest step of any setting.
juce::String formatValue (double value)
{
    if (juce::exactlyEqual (value, std::round (value)))
        return juce::String ((int) value);

    return juce::String (value, 2).trimCharactersAtEnd ("0");
}

juce::String describe (const SettingRange& range)
{
    const auto span = formatValue (range.minimum) + " to " + formatValue (range.maximum);

    if (juce::exactlyEqual (range.step, 1.0))
        return "whole numbers from " + span;

    return "values from " + span + " in steps of " + formatValue (range.step);
}

// A plain decimal such as 12, -3 or 0.25, with a point whatever the locale.
// Exponents are left to the saved state: no setting needs one here.
std::optional<double> parseDecimal (const juce::String& text)
{
    if (! text.containsOnly ("0123456789.-"))
        return {};

    return NumberText::parseDouble (text.toStdString());
}

// The most digits a fixed-point value may have: what a 64-bit integer holds
// with room to spare, far more than any option needs.
constexpr int kMostDigits = 15;

// A plain decimal as a whole number of hundredths, tenths or units (places 2,
// 1 or 0), read digit by digit so that no binary rounding can make a value
// between two steps look like one of them. Zeros may follow the last place;
// other digits there make the text no such number.
std::optional<juce::int64> parseFixedPoint (const juce::String& text, int places)
{
    const auto isNegative = text.startsWithChar ('-');
    const auto digits = isNegative ? text.substring (1) : text;
    const auto hasPoint = digits.containsChar ('.');
    const auto whole = digits.upToFirstOccurrenceOf (".", false, false);
    const auto written = digits.fromFirstOccurrenceOf (".", false, false);
    const auto fraction = written.trimCharactersAtEnd ("0");

    // Digits on both sides of a point, or on its one side: 3, 0.25, .25.
    const auto isDecimal = whole.containsOnly ("0123456789") && written.containsOnly ("0123456789") &&
                           (hasPoint ? written.isNotEmpty() : whole.isNotEmpty());

    if (! isDecimal || fraction.length() > places || whole.trimCharactersAtStart ("0").length() + places > kMostDigits)
        return {};

    const auto scaled = (whole + fraction.paddedRight ('0', places)).getLargeIntValue();
    return isNegative ? -scaled : scaled;
}

// How many decimal places a range's step has: 0 for whole numbers, 2 for
// hundredths.
int decimalPlacesOf (const SettingRange& range)
{
    auto places = 0;
    for (auto scale = 1.0; std::abs (range.step * scale - std::round (range.step * scale)) > 1.0e-9; scale *= 10.0)
        ++places;
    return places;
}

// The setting that the text names when it is one of the range's steps. A value
// between two steps is refused like one outside the range: the knob would snap
// it, but a command line should never mean something other than what it says.
std::optional<float> parseControlValue (const juce::String& text, const SettingRange& range)
{
    const auto places = decimalPlacesOf (range);
    const auto value = parseFixedPoint (text, places);

    if (! value.has_value())
        return {};

    const auto scale = std::pow (10.0, places);
    const auto fromMinimum = *value - std::llround (range.minimum * scale);
    const auto step = std::llround (range.step * scale);

    if (fromMinimum < 0 || fromMinimum % step != 0 || fromMinimum / step > range.highestStep())
        return {};

    // Through a whole count of steps, "-0" becomes a plain 0.
    return range.valueAtStep ((int) (fromMinimum / step));
}

juce::Result refuse (const juce::String& option, const juce::String& accepted, const juce::String& given)
{
    return juce::Result::fail (option + " takes " + accepted + ", not " + given.quoted());
}

// The settings an option sets: one for each voice, or the mix alone.
std::vector<SettingDescription> settingsSetBy (const juce::String& option)
{
    std::vector<SettingDescription> found;
    std::copy_if (Settings::kAll.begin(), Settings::kAll.end(), std::back_inserter (found),
                  [&] (const SettingDescription& setting) { return option == setting.option; });
    return found;
}

// All the settings an option names, or none of them: the voices' settings take
// a list of three values, the mix one.
juce::Result parseSettings (const juce::String& option, const juce::String& text,
                            const std::vector<SettingDescription>& described, RenderOptions& options)
{
    const auto isList = described.size() > 1;
    const auto items = isList ? juce::StringArray::fromTokens (text, ",", "") : juce::StringArray (text);

    if (items.size() != (int) described.size())
        return refuse (option, "three values separated by commas, for voices 1, 2 and 3", text);

    auto settings = options.settings;

    for (size_t i = 0; i < described.size(); ++i)
    {
        // Spaces after the commas are a natural way to write the list.
        const auto& item = items[(int) i];
        const auto value = parseControlValue (isList ? item.trim() : item, described[i].range);

        if (! value.has_value())
            return refuse (option, describe (described[i].range), item);

        settingIn (settings, described[i]) = *value;
    }

    options.settings = settings;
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

// A whole number of its range, for an option that takes one.
juce::Result parseWholeNumber (const char* option, const SettingRange& range, const juce::String& text, int& number)
{
    const auto value = parseControlValue (text, range);

    if (! value.has_value())
        return refuse (option, describe (range), text);

    number = (int) *value;
    return juce::Result::ok();
}

juce::Result parseBlockSize (const juce::String& text, RenderOptions& options)
{
    return parseWholeNumber ("--block", blockSizeRange, text, options.blockSize);
}

juce::Result parseThreads (const juce::String& text, RenderOptions& options)
{
    return parseWholeNumber ("--threads", threadsRange, text, options.threads);
}

juce::Result parseBits (const juce::String& text, RenderOptions& options)
{
    if (text != "16" && text != "24" && text != "32")
        return refuse ("--bits", "16, 24 or 32", text);

    options.bitsPerSample = text.getIntValue();
    return juce::Result::ok();
}

// Each format with the extensions that choose it (also --type's names for it,
// without the point) and the sample sizes it holds, the first of them its
// default: WAV holds floats, AIFF and FLAC integers only.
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

const FormatChoice* findFormatByExtension (const juce::String& extension)
{
    for (const auto& choice : formatChoices)
        for (const auto* e : choice.extensions)
            if (e != nullptr && extension.isNotEmpty() && extension == e)
                return &choice;

    return nullptr;
}

const FormatChoice& findFormat (OutputFormat format)
{
    return *std::find_if (formatChoices.begin(), formatChoices.end(),
                          [format] (const FormatChoice& choice) { return choice.format == format; });
}

juce::Result parseType (const juce::String& text, RenderOptions& options)
{
    const auto* choice = findFormatByExtension ("." + text.toLowerCase());

    if (choice == nullptr)
        return refuse ("--type", "wav, aif, aiff or flac", text);

    options.outputFormat = choice->format;
    options.formatGiven = true;
    return juce::Result::ok();
}

// The options that take a value, as "--name value" or "--name=value".
struct ValueOption
{
    const char* name;
    juce::Result (*parse) (const juce::String& value, RenderOptions& options);
};

// The options besides the settings, whose options come from their table.
const std::array<ValueOption, 5> valueOptions { { { "--tail", parseTail },
                                                  { "--block", parseBlockSize },
                                                  { "--threads", parseThreads },
                                                  { "--bits", parseBits },
                                                  { "--type", parseType } } };

const ValueOption* findValueOption (const juce::String& name)
{
    for (const auto& option : valueOptions)
        if (name == option.name)
            return &option;

    return nullptr;
}

// Paths are left for the system to resolve, as the shell and every other tool
// do: folding "lnk/../x.wav" into "x.wav" as text would name another file when
// lnk is a symbolic link. JUCE also reads a leading "~" as the home folder,
// which is the shell's business, so a relative path is anchored at the current
// directory explicitly.
juce::File resolvePath (const juce::String& path)
{
    if (path.startsWithChar ('/'))
        return juce::File::createFileWithoutCheckingPath (path);

    return juce::File::createFileWithoutCheckingPath (juce::File::getCurrentWorkingDirectory().getFullPathName() + "/" +
                                                      path);
}

// The format that --type names, or else OUT's extension.
juce::Result chooseOutputFormat (RenderOptions& options)
{
    if (! options.formatGiven)
    {
        if (options.writesStandardOutput)
            return juce::Result::fail ("OUT \"-\" (standard output) has no name to choose its format by; "
                                       "add --type wav, aiff or flac");

        const auto* choice = findFormatByExtension (options.output.getFileExtension().toLowerCase());

        if (choice == nullptr)
            return juce::Result::fail ("OUT " + options.output.getFileName().quoted() +
                                       " must end in .wav, .aif, .aiff or .flac, or --type must name its format");

        options.outputFormat = choice->format;
    }

    const auto& choice = findFormat (options.outputFormat);

    if (options.bitsPerSample == 0)
        options.bitsPerSample = choice.bits.front();
    else if (std::find (choice.bits.begin(), choice.bits.end(), options.bitsPerSample) == choice.bits.end())
        return juce::Result::fail ("--bits " + juce::String (options.bitsPerSample) + " cannot be written as " +
                                   choice.name + ", which holds 16- or 24-bit samples");

    return juce::Result::ok();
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

    const auto& in = files[0];
    const auto& out = files[expected - 1];

    // The system would take a trailing slash to mean a directory; writing the
    // file without it would be a guess at what was meant.
    if (out.endsWithChar ('/'))
        return juce::Result::fail ("OUT " + out.quoted() + " ends in a slash, so it names a directory, not a file");

    options.readsStandardInput = ! options.demo && in == "-";
    options.writesStandardOutput = out == "-";

    if (! options.demo && ! options.readsStandardInput)
        options.input = resolvePath (in);

    if (! options.writesStandardOutput)
        options.output = resolvePath (out);

    return chooseOutputFormat (options);
}

// Two lines of the help text for one of the settings' options, with the
// initial values of the settings it names.
juce::String describeSettingOption (const juce::String& usage, const juce::String& meaning)
{
    const auto described = settingsSetBy (usage.upToFirstOccurrenceOf (" ", false, false));

    juce::StringArray initialValues;
    for (const auto& setting : described)
        initialValues.add (formatValue (setting.initial));

    return "  " + usage.paddedRight (' ', 17) + meaning + ":\n" + juce::String::repeatedString (" ", 19) +
           describe (described.front().range) + " (default " + initialValues.joinIntoString (",") + ")\n";
}
// Asking for help wins over anything else on the command line, up to "--".
bool asksForHelp (const juce::StringArray& arguments)
{
    for (const auto& argument : arguments)
    {
        if (argument == "--")
            return false;

        if (argument == "--help" || argument == "-h")
            return true;
    }

    return false;
}
} // namespace

juce::Result parseCommandLine (const juce::StringArray& arguments, RenderOptions& options)
{
    if (asksForHelp (arguments))
    {
        options.showHelp = true;
        return juce::Result::ok();
    }

    juce::StringArray files;
    auto optionsEnded = false;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // After "--" every argument is a file, whatever it starts with; a lone
        // "-" is standard input or output.
        if (optionsEnded || ! argument.startsWithChar ('-') || argument == "-")
        {
            files.add (argument);
            continue;
        }

        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        if (argument == "--demo")
        {
            options.demo = true;
            continue;
        }

        if (argument == "--no-dither")
        {
            options.dither = false;
            continue;
        }

        const auto name = argument.upToFirstOccurrenceOf ("=", false, false);
        const auto settings = settingsSetBy (name);
        const auto* option = findValueOption (name);

        if (option == nullptr && settings.empty())
            return juce::Result::fail ("unknown option " + name.quoted() + "; see --help");

        const auto hasInlineValue = argument.containsChar ('=');

        if (! hasInlineValue && i + 1 >= arguments.size())
            return juce::Result::fail (name + " needs a value; see --help");

        const auto value = hasInlineValue ? argument.fromFirstOccurrenceOf ("=", false, false) : arguments[++i];

        const auto parsed =
            settings.empty() ? option->parse (value, options) : parseSettings (name, value, settings, options);

        if (parsed.failed())
            return parsed;
    }

    return assignFiles (files, options);
}

juce::String describeOutput (const RenderOptions& options)
{
    return options.writesStandardOutput ? juce::String ("standard output") : describe (options.output);
}

juce::String getHelpText()
{
    return "vesk-render runs the Vesk Vesk Vesk echo over an audio file.\n"
           "\n"
           "Usage:\n"
           "  vesk-render [options] IN OUT\n"
           "  vesk-render [options] --demo OUT\n"
           "\n"
           "IN is a WAV, AIFF, FLAC or Ogg Vorbis file of 1 to " +
           juce::String (kMaxInputChannels) +
           " channels at 8 kHz to\n"
           "768 kHz; \"-\" reads it from standard input, and a pipe may stand for a file.\n"
           "OUT is written at IN's sample rate in the format --type names, or else the\n"
           "one its name ends in: .wav, .aif or .aiff, or .flac; \"-\" writes it to\n"
           "standard output. Mono stays mono and stereo stays stereo; of more channels,\n"
           "the first two run through the echo and the others are copied unchanged.\n"
           "\n"
           "Options (A, B and C are the values for voices 1, 2 and 3):\n" +
           describeSettingOption ("--repeats A,B,C", "echo taps of each voice") +
           describeSettingOption ("--decay A,B,C", "gain from one tap to the next") +
           describeSettingOption ("--pitch A,B,C", "transposition in semitones") +
           describeSettingOption ("--mix M", "share of the echoes in the output") +
           "  --tail SECONDS   silence added after IN so that the echoes ring out, from 0\n"
           "                   to " +
           juce::String (maxTailSeconds) + "; 0 keeps IN's length (default " +
           juce::String (VeskProcessor::kTailSeconds) +
           ",\n"
           "                   the longest an echo lasts: three half-second voices in a row)\n"
           "  --block N        samples per processing block, from 1 to " +
           formatValue (blockSizeRange.maximum) +
           " (default 512)\n"
           "  --threads N      threads the three voices run on, from 1 to " +
           formatValue (threadsRange.maximum) +
           ", each a chunk of\n"
           "                   audio behind the one before; the output is the same\n"
           "                   whatever N (default: one per core it may run on but one,\n"
           "                   1 to " +
           formatValue (threadsRange.maximum) +
           ")\n"
           "  --bits 16|24|32  16- or 24-bit integer or 32-bit float samples; WAV holds\n"
           "                   all three (default 32), AIFF and FLAC 16 or 24 (default 24)\n"
           "  --type wav|aiff|flac\n"
           "                   OUT's format, whatever its name (aif for aiff too)\n"
           "  --no-dither      round 16- and 24-bit samples without dither; by default the\n"
           "                   echoed channels get TPDF dither, the same on every run\n"
           "  --demo           render a built-in demonstration, a few drum hits and a\n"
           "                   short melody, instead of IN\n"
           "  --help           show this text\n"
           "  --               what follows is IN and OUT, even if it starts with \"-\"\n"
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
