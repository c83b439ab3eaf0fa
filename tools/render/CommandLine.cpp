#include "CommandLine.h"

#include "FileNames.h"
#include "NumberText.h"
#include "OutputFormats.h"
#include "RenderInput.h"
#include "VeskProcessor.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <sndfile.h>

namespace
{
constexpr double maxTailSeconds = 60.0;

constexpr SettingRange blockSizeRange { 1.0, 65536.0, 1.0 };
// A thread per voice at most: the voices are what the threads share out.
constexpr SettingRange threadsRange { 1.0, (double) VeskProcessor::kNumVoices, 1.0 };
// In mebibytes: from one to a tebibyte.
constexpr SettingRange pipeLimitRange { 1.0, 1048576.0, 1.0 };
// As oggenc and LAME users write quality: higher is better, and larger.
constexpr SettingRange qualityRange { 0.0, 10.0, 1.0 };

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
    if (! text.containsOnly ("0123456789.-+"))
        return {};

    // A sign may lead, as the help writes the ranges: -12 to +12; one sign only.
    const auto digits = text.startsWithChar ('+') ? text.substring (1) : text;
    if (digits.startsWithChar ('+') || (digits != text && digits.startsWithChar ('-')))
        return {};

    return NumberText::parseDouble (digits.toStdString());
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
    // A sign may lead, as the help writes the ranges: -12 to +12.
    const auto isNegative = text.startsWithChar ('-');
    const auto digits = isNegative || text.startsWithChar ('+') ? text.substring (1) : text;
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

juce::Result parseQuality (const juce::String& text, RenderOptions& options)
{
    const auto value = parseControlValue (text, qualityRange);

    if (! value.has_value())
        return refuse ("--quality", describe (qualityRange), text);

    options.quality = *value;
    options.qualityGiven = true;
    return juce::Result::ok();
}

juce::Result parsePipeLimit (const juce::String& text, RenderOptions& options)
{
    int mebibytes = 0;
    auto parsed = parseWholeNumber ("--pipe-limit", pipeLimitRange, text, mebibytes);
    options.pipeLimitBytes = (juce::int64) mebibytes << 20;
    return parsed;
}

juce::Result parseType (const juce::String& text, RenderOptions& options)
{
    const auto* info = findOutputFormat (text);

    if (info == nullptr)
        return refuse ("--type", listOutputFormatNames (" or "), text);

    options.outputFormat = info->format;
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
const std::array<ValueOption, 7> valueOptions { { { "--tail", parseTail },
                                                  { "--block", parseBlockSize },
                                                  { "--threads", parseThreads },
                                                  { "--bits", parseBits },
                                                  { "--quality", parseQuality },
                                                  { "--pipe-limit", parsePipeLimit },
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
// lnk is a symbolic link, and a relative path made absolute as text would pass
// the system's length limit in a deep working folder. JUCE also reads a leading
// "~" as the home folder, which is the shell's business, so a path is taken
// exactly as written; a bare name is written "./name", so that the folder it is
// in has a name of its own.
juce::File resolvePath (const juce::String& path)
{
    return juce::File::createFileWithoutCheckingPath (path.containsChar ('/') ? path : "./" + path);
}

// The format that --type names, or else OUT's extension, and a sample size and
// quality it holds.
juce::Result chooseOutputFormat (RenderOptions& options)
{
    if (! options.formatGiven)
    {
        if (options.writesStandardOutput)
            return juce::Result::fail ("OUT \"-\" (standard output) has no name to choose its format by; "
                                       "add --type with one of " +
                                       listOutputFormatNames (" or "));

        const auto* info =
            findOutputFormat (options.output.getFileExtension().fromFirstOccurrenceOf (".", false, false));

        // A folder named without its trailing slash is not a file of the wrong format.
        if (info == nullptr && isDirectory (options.output))
            return juce::Result::fail ("cannot write " + options.output.getFullPathName().quoted() +
                                       ": it is a directory");

        if (info == nullptr)
            return juce::Result::fail ("OUT " + options.output.getFileName().quoted() + " must end in ." +
                                       listOutputFormatNames (" or .").replace (", ", ", .") +
                                       ", or --type must name its format");

        options.outputFormat = info->format;
    }

    const auto& info = infoOf (options.outputFormat);

    if (isLossy (info))
    {
        if (options.bitsPerSample != 0)
            return juce::Result::fail ("--bits does not apply to " + juce::String (info.name) +
                                       ", which is lossy; --quality sets its size and sound");
        return juce::Result::ok();
    }

    if (options.qualityGiven)
        return juce::Result::fail ("--quality applies to the lossy formats, and " + juce::String (info.name) +
                                   " is lossless");

    const auto holds = [&info] (int bits)
    { return std::any_of (info.depths.begin(), info.depths.end(), [bits] (const auto& d) { return d.bits == bits; }); };

    if (options.bitsPerSample == 0)
        options.bitsPerSample = info.depths.front().bits;
    else if (! holds (options.bitsPerSample))
        return juce::Result::fail ("--bits " + juce::String (options.bitsPerSample) + " cannot be written as " +
                                   info.name + ", which holds " + describeDepths (info));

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

// Asking for help or the version wins over anything else on the command line,
// up to "--".
bool asksFor (const juce::StringArray& arguments, std::initializer_list<const char*> names)
{
    for (const auto& argument : arguments)
    {
        if (argument == "--")
            return false;

        for (const auto* name : names)
            if (argument == name)
                return true;
    }

    return false;
}
} // namespace

juce::Result parseCommandLine (const juce::StringArray& arguments, RenderOptions& options)
{
    options.showHelp = asksFor (arguments, { "--help", "-h" });
    options.showVersion = ! options.showHelp && asksFor (arguments, { "--version" });

    if (options.showHelp || options.showVersion)
        return juce::Result::ok();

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

std::vector<SettingOption> settingOptions()
{
    std::vector<SettingOption> options;
    for (const auto& setting : Settings::kAll)
    {
        // Once per option, at the first setting it names.
        const auto described = settingsSetBy (setting.option);
        if (described.front().field != setting.field || described.front().voice != setting.voice)
            continue;

        juce::StringArray values, initialValues;
        for (size_t i = 0; i < described.size(); ++i)
        {
            values.add (juce::String::charToString ((juce::juce_wchar) ('A' + i)));
            initialValues.add (formatValue (described[i].initial));
        }

        const auto usage =
            juce::String (setting.option) + " " + (described.size() > 1 ? values.joinIntoString (",") : "VALUE");
        options.push_back ({ usage, setting.meaning, describe (setting.range), initialValues.joinIntoString (",") });
    }
    return options;
}

namespace
{
// Two lines of the help for each of the settings' options, from the table.
juce::String describeSettingOptions()
{
    juce::String lines;
    for (const auto& option : settingOptions())
        lines << "  " << option.usage.paddedRight (' ', 17) << option.meaning << ":\n"
              << juce::String::repeatedString (" ", 19) << option.values << " (default " << option.initialValues
              << ")\n";
    return lines;
}

// One line of the help for each format OUT can be written in, from the table.
juce::String describeOutputFormats()
{
    juce::String lines;

    for (const auto& info : outputFormats())
    {
        juce::StringArray extensions;
        for (const auto* n : info.names)
            if (n != nullptr)
                extensions.add (juce::String (".") + n);

        const auto& best = info.depths.front();
        const auto holds = isLossy (info) ? juce::String ("lossy, --quality")
                                          : describeDepths (info) + " (default " + juce::String (best.bits) +
                                                (best.isFloat ? "-bit float)" : "-bit)");
        lines << "    " << extensions.joinIntoString (" ").paddedRight (' ', 13)
              << juce::String (info.name).paddedRight (' ', 11) << holds << "\n";
    }

    return lines;
}
} // namespace

juce::String getHelpText()
{
    return "vesk-render runs the Vesk Vesk Vesk echo over an audio file.\n"
           "\n"
           "Usage:\n"
           "  vesk-render [options] IN OUT\n"
           "  vesk-render [options] --demo OUT\n"
           "\n"
           "IN is an audio file that libsndfile reads (WAV, RF64, W64, AIFF, CAF, FLAC,\n"
           "Ogg Vorbis, Opus, MP3 and more, known by their content) of 1 to " +
           juce::String (kMaxInputChannels) +
           "\n"
           "channels at 8 kHz to 768 kHz; \"-\" reads it from standard input, and a pipe may\n"
           "stand for a file. OUT is written at IN's sample rate in the format --type\n"
           "names, or else the one its name ends in:\n" +
           describeOutputFormats() +
           "\"-\" writes it to standard output. Mono stays mono and stereo stays stereo; of\n"
           "more channels, the first two run through the echo and the others are copied\n"
           "unchanged. IN's title, artist and other text, and a WAV's broadcast\n"
           "extension, cue points and loops, travel to OUT where its format holds them.\n"
           "\n"
           "Options (A, B and C are the values for voices 1, 2 and 3):\n" +
           describeSettingOptions() +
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
           "                   whatever N (default: one per core it may run on, up to " +
           formatValue (threadsRange.maximum) +
           ")\n"
           "  --bits 16|24|32  16- or 24-bit integer or 32-bit float samples, as OUT's\n"
           "                   format holds them (above)\n"
           "  --quality Q      of a lossy OUT, " +
           describe (qualityRange) +
           ", higher sounding\n"
           "                   better in a larger file (default " +
           formatValue (RenderOptions().quality) +
           ")\n"
           "  --type NAME      OUT's format, whatever its name: " +
           listOutputFormatNames (" or ") +
           "\n"
           "  --pipe-limit MIB the most copied from a pipe or standard input whose header\n"
           "                   gives no length in bytes (a compressed stream), in MiB from 1\n"
           "                   to " +
           formatValue (pipeLimitRange.maximum) + " (default " + juce::String (RenderOptions().pipeLimitBytes >> 20) +
           "); uncompressed audio is copied as far as its\n"
           "                   header says it goes\n"
           "  --no-dither      round 16- and 24-bit samples without dither; by default the\n"
           "                   echoed channels get TPDF dither, the same on every run\n"
           "  --demo           render a built-in demonstration, a few drum hits and a\n"
           "                   short melody, instead of IN\n"
           "  --help           show this text\n"
           "  --version        show vesk-render's version and libsndfile's\n"
           "  --               what follows is IN and OUT, even if it starts with \"-\"\n"
           "\n"
           "A value outside its range or between two steps is refused, never clamped or\n"
           "rounded. Options may also be written as --mix=0.3.\n"
           "\n"
           "An existing OUT file is replaced without asking, once the render is complete:\n"
           "it is written to a hidden temporary file beside it and renamed, so a failed or\n"
           "interrupted render leaves OUT as it was and no partial file. A symbolic link\n"
           "is followed and the file it leads to replaced, keeping its permissions; a pipe\n"
           "or device is written into. OUT may not be the same file as IN.\n"
           "A damaged IN whose header claims more audio than the file holds renders what\n"
           "it holds, with a warning.\n"
           "Exit status: 0 on success, 1 when a file cannot be read or written, 2 for a\n"
           "bad command line.\n";
}

juce::String getVersionText()
{
    return "vesk-render " VESK_VERSION " (" + juce::String::fromUTF8 (sf_version_string()) + ")\n";
}
