/*
 * Sends a one-second click through the processor and draws what comes out as a picture. The click
 * is rendered once at the initial settings and again with one setting of one voice changed at a
 * time, and a peak is credited to a change only when that change alone takes away enough of it.
 * The peaks found this way, the whole output and a settings caption travel in a ClickResponse,
 * which the drawing half turns into an image without running the processor again. Both halves
 * share the layout's level floor, so peaks too quiet for the plot are never looked for.
 */
#include "EchoPicture.h"

#include "Palette.h"
#include "VeskProcessor.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace
{
constexpr int kBlock = 512;

// Each peak stands out of the output within a millisecond either side.
constexpr double kPeakWindowSeconds = 0.001;

// An echo is put down to a setting when changing that setting takes away at
// least this share of its peak.
constexpr float kShareMade = 0.5f;

// One second of a unit click through a processor at its initial settings,
// changed as given first.
std::vector<float> clickThrough (double sampleRate, const std::function<void (VeskProcessor&)>& change)
{
    // The change goes in before prepareToPlay, so the processor is prepared with the settings that
    // it will render with.
    VeskProcessor processor;
    change (processor);
    processor.prepareToPlay (sampleRate, kBlock);

    const auto length = (int) sampleRate;
    juce::AudioBuffer<float> audio (2, length);
    // A new AudioBuffer's samples are uninitialised, so the silence around the click has to be
    // written explicitly.
    audio.clear();
    audio.setSample (0, 0, 1.0f);
    audio.setSample (1, 0, 1.0f);

    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += kBlock)
    {
        // This block refers to the audio's own memory and copies nothing, so processBlock replaces
        // the click with the output in place. The last block may be shorter: at 48000 Hz, 93 full
        // blocks cover 47616 samples and 384 remain.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, std::min (kBlock, length - start));
        processor.processBlock (block, midi);
    }
    // Only the left channel is kept, so everything measured and drawn later describes that
    // channel.
    return { audio.getReadPointer (0), audio.getReadPointer (0) + length };
}

// The samples whose magnitude no other sample within the window reaches,
// above the picture's floor.
std::vector<int> peaksOf (const std::vector<float>& output, int window)
{
    const auto floor = juce::Decibels::decibelsToGain (EchoPictureLayout::floorDb);
    const auto size = (int) output.size();
    std::vector<int> peaks;
    for (int i = 0; i < size; ++i)
    {
        const auto level = std::abs (output[(size_t) i]);
        if (level < floor)
            continue;
        // Of equal samples the first counts as the peak.
        auto highest = true;
        for (int j = std::max (0, i - window); j < std::min (size, i + window + 1) && highest; ++j)
        {
            const auto other = std::abs (output[(size_t) j]);
            // Earlier samples must be strictly lower, later ones may be equal, and the sample
            // passes against itself. Two peaks can therefore never lie within one window of each
            // other: with a window of 48 samples they are at least 49 apart.
            highest = j < i ? other < level : ! (other > level);
        }
        if (highest)
            peaks.push_back (i);
    }
    return peaks;
}

// One setting changed away from its initial value, and the output it gives.
struct Change
{
    ClickResponse::Source source;
    int voice;
    std::vector<float> output;
};

// Gives two renders for each voice, one without its decay and one with its pitch moved. Each
// starts from a fresh processor, so no change carries over into the next.
std::vector<Change> changesOfEverySetting (double sampleRate)
{
    std::vector<Change> changes;
    for (int v = 0; v < VeskProcessor::kNumVoices; ++v)
    {
        changes.push_back (
            { ClickResponse::Source::taps, v,
              clickThrough (sampleRate, [v] (VeskProcessor& p) { p.setting (&VoiceSettings::decay, v) = 0.0f; }) });
        // Five semitones away, within the knob's range: the head's echoes land elsewhere.
        changes.push_back ({ ClickResponse::Source::pitched, v,
                             clickThrough (sampleRate,
                                           [v] (VeskProcessor& p)
                                           {
                                               // Moves up where there is room and down otherwise: a
                                               // pitch of 7 becomes 12, and one of 8 becomes 3.
                                               p.setting (&VoiceSettings::pitch, v) =
                                                   p.setting (&VoiceSettings::pitch, v) <= 7.0f
                                                       ? p.setting (&VoiceSettings::pitch, v) + 5.0f
                                                       : p.setting (&VoiceSettings::pitch, v) - 5.0f;
                                           }) });
    }
    return changes;
}

juce::String settingText (float value)
{
    // Zeros are trimmed before the point, so that zeros of the whole part survive: "0.50" becomes
    // "0.5", and "10.00" becomes "10." and then "10".
    return juce::String (value, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

juce::String describeInitialSettings()
{
    // These values come from default-constructed settings and not from the processor that was
    // rendered, so the caption holds only while a processor starts out with the same ones.
    const EchoSettings initial;
    const auto voices = [&] (float VoiceSettings::*field)
    {
        return settingText (initial.setting (field, 0)) + ", " + settingText (initial.setting (field, 1)) + ", " +
               settingText (initial.setting (field, 2));
    };
    return "repeats " + voices (&VoiceSettings::repeats) + "   decay " + voices (&VoiceSettings::decay) + "   pitch " +
           voices (&VoiceSettings::pitch) + "   mix " + settingText (initial.setting (&VoiceSettings::mix));
}

// Looks two samples to either side, clamped to the output, so that a peak which merely shifted by
// a sample or two still counts as present.
float highestNear (const std::vector<float>& output, int sample)
{
    auto highest = 0.0f;
    for (int j = std::max (0, sample - 2); j < std::min ((int) output.size(), sample + 3); ++j)
        highest = std::max (highest, std::abs (output[(size_t) j]));
    return highest;
}
} // namespace

ClickResponse clickResponse (double sampleRate)
{
    ClickResponse response {
        sampleRate, describeInitialSettings(), clickThrough (sampleRate, [] (VeskProcessor&) {}), {}
    };
    // Must outlive the loop below, which keeps a pointer into it.
    const auto changes = changesOfEverySetting (sampleRate);

    for (const auto peak : peaksOf (response.output, (int) (kPeakWindowSeconds * sampleRate)))
    {
        const auto level = std::abs (response.output[(size_t) peak]);
        // The click went in at sample 0, so a peak there is taken as the dry signal and not tested
        // against the changes.
        if (peak == 0)
        {
            response.echoes.push_back ({ peak, level, ClickResponse::Source::dry, 0 });
            continue;
        }

        const Change* maker = nullptr;
        auto makers = 0;
        for (const auto& change : changes)
        {
            // For a peak of 0.4, a change that leaves 0.1 nearby takes away 0.3 and counts, since
            // at least 0.2 is needed; one that leaves 0.25 takes away 0.15 and does not.
            if (level - highestNear (change.output, peak) >= kShareMade * level)
            {
                maker = &change;
                ++makers;
            }
        }
        // A peak that no change removes, or that several do, has no single origin and gets no
        // marker. It still shows in the envelope of the whole output.
        if (makers == 1)
            response.echoes.push_back ({ peak, level, maker->source, maker->voice });
    }
    return response;
}

const juce::Rectangle<float> EchoPictureLayout::plot { 80.0f, 56.0f, 840.0f, 300.0f };

// The plot's width stands for one second, so 0.25 s lands at 80 + 210 = 290. Nothing is clamped
// here: later samples would fall to the right of the plot.
float EchoPictureLayout::xForSample (int sample, double sampleRate)
{
    return plot.getX() + plot.getWidth() * (float) (sample / sampleRate);
}

float EchoPictureLayout::yForLevel (float level)
{
    // Silence and anything below the floor land on the bottom edge. Both figures in the quotient
    // are negative, so it runs from 0 at full scale to 1 at the floor; half the floor's decibels
    // gives 56 + 150 = 206. Levels above full scale are not clamped and rise above the plot.
    const auto db = std::max (floorDb, juce::Decibels::gainToDecibels (level, floorDb));
    return plot.getY() + plot.getHeight() * db / floorDb;
}

juce::Colour EchoPictureLayout::colourFor (const ClickResponse::Echo& echo)
{
    // Tells voices apart, not kinds of echo: a voice's taps and pitched echoes share a colour and
    // differ by marker. The voice indexes this array directly, so it must be 0 to 2.
    static const std::array<juce::Colour, 3> voices { WB::pastel[0], WB::pastel[4], WB::pastel[3] };
    return echo.source == ClickResponse::Source::dry ? WB::text : voices[(size_t) echo.voice];
}

namespace
{
using Layout = EchoPictureLayout;

juce::Font textFont (float height, bool bold = false)
{
    return juce::Font { juce::FontOptions { juce::Font::getDefaultSansSerifFontName(), height,
                                            bold ? juce::Font::bold : juce::Font::plain } };
}

void drawAxes (juce::Graphics& g)
{
    const auto& plot = Layout::plot;
    g.setFont (textFont (12.0f));
    for (int tenth = 0; tenth <= 10; ++tenth)
    {
        const auto x = plot.getX() + plot.getWidth() * (float) tenth / 10.0f;
        g.setColour (WB::border);
        g.drawVerticalLine ((int) x, plot.getY(), plot.getBottom());
        g.setColour (WB::textMuted);
        g.drawText (juce::String (tenth / 10.0, 1),
                    juce::Rectangle<float> (x - 20.0f, plot.getBottom() + 6.0f, 40.0f, 14.0f),
                    juce::Justification::centred);
    }
    for (int db = 0; db >= (int) Layout::floorDb; db -= 20)
    {
        // The cut-off sits one decibel below the floor because decibelsToGain returns zero at its
        // cut-off, and the floor's own line should get its real gain.
        const auto y = Layout::yForLevel (juce::Decibels::decibelsToGain ((float) db, Layout::floorDb - 1.0f));
        g.setColour (WB::border);
        g.drawHorizontalLine ((int) y, plot.getX(), plot.getRight());
        g.setColour (WB::textMuted);
        g.drawText (juce::String (db), juce::Rectangle<float> (plot.getX() - 46.0f, y - 7.0f, 40.0f, 14.0f),
                    juce::Justification::centredRight);
    }

    // Restores the graphics state on leaving, without which the rotation below would also turn the
    // envelope and echoes drawn afterwards.
    const juce::Graphics::ScopedSaveState labels (g);
    g.setColour (WB::text);
    g.drawText ("time after the click (s)",
                juce::Rectangle<float> (plot.getX(), plot.getBottom() + 22.0f, plot.getWidth(), 16.0f),
                juce::Justification::centred);
    // A quarter turn anticlockwise about the centre of the text's rectangle, so the 300 by 16
    // label ends up upright in place, reading from bottom to top.
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 18.0f, plot.getCentreY()));
    g.drawText ("output level (dBFS)", juce::Rectangle<float> (18.0f - 150.0f, plot.getCentreY() - 8.0f, 300.0f, 16.0f),
                juce::Justification::centred);
}

// The whole output as a filled envelope: every column shows the loudest sample it covers.
void drawOutput (juce::Graphics& g, const ClickResponse& response)
{
    const auto& plot = Layout::plot;
    const auto columns = (int) plot.getWidth();
    const auto samplesPerColumn = (double) response.output.size() / columns;
    g.setColour (WB::textDim);
    for (int c = 0; c < columns; ++c)
    {
        auto loudest = 0.0f;
        // Neighbouring columns compute their common boundary alike, so no sample between them is
        // skipped or counted twice. At 48000 Hz a column spans about 57.1 samples: the first takes
        // 0 to 56, the second 57 to 113.
        for (auto i = (size_t) (c * samplesPerColumn); i < (size_t) ((c + 1) * samplesPerColumn); ++i)
            loudest = std::max (loudest, std::abs (response.output[i]));
        const auto top = Layout::yForLevel (loudest);
        g.drawVerticalLine ((int) plot.getX() + c, top, plot.getBottom());
    }
}

// Uses whatever colour is current, so callers set it first. The dry click gets the round head as
// well.
void drawMarker (juce::Graphics& g, ClickResponse::Source source, juce::Point<float> centre)
{
    if (source == ClickResponse::Source::pitched)
    {
        juce::Path diamond;
        diamond.addQuadrilateral (centre.x, centre.y - 6.0f, centre.x + 6.0f, centre.y, centre.x, centre.y + 6.0f,
                                  centre.x - 6.0f, centre.y);
        g.fillPath (diamond);
    }
    else
    {
        g.fillEllipse (juce::Rectangle<float> (9.0f, 9.0f).withCentre (centre));
    }
}

// Taps as round heads, pitched echoes as diamonds, each on a stem in its voice's colour.
void drawEcho (juce::Graphics& g, const ClickResponse::Echo& echo, double sampleRate)
{
    const auto x = Layout::xForSample (echo.sample, sampleRate);
    const auto y = Layout::yForLevel (echo.level);
    g.setColour (Layout::colourFor (echo));
    g.drawLine (x, y, x, Layout::plot.getBottom(), 1.5f);
    drawMarker (g, echo.source, { x, y });
}

void drawLegend (juce::Graphics& g)
{
    struct Entry
    {
        // Present only so that colourFor can pick the colour; its sample and level are not used.
        ClickResponse::Echo echo;
        const char* label;
    };
    const Entry entries[] {
        { { 0, 0.0f, ClickResponse::Source::dry, 0 }, "dry click" },
        { { 0, 0.0f, ClickResponse::Source::taps, 0 }, "voice 1" },
        { { 0, 0.0f, ClickResponse::Source::taps, 1 }, "voice 2" },
        { { 0, 0.0f, ClickResponse::Source::taps, 2 }, "voice 3" },
    };

    g.setFont (textFont (12.0f));
    auto x = Layout::plot.getX();
    const auto y = Layout::plot.getBottom() + 52.0f;
    for (const auto& entry : entries)
    {
        g.setColour (Layout::colourFor (entry.echo));
        g.fillRect (juce::Rectangle<float> (x, y + 2.0f, 10.0f, 10.0f));
        g.setColour (WB::text);
        g.drawText (entry.label, juce::Rectangle<float> (x + 16.0f, y, 80.0f, 14.0f), juce::Justification::centredLeft);
        x += 96.0f;
    }

    // The shapes are shown in a neutral colour, as they mean the same for every voice.
    g.setColour (WB::textMuted);
    drawMarker (g, ClickResponse::Source::taps, { x + 6.0f, y + 7.0f });
    g.drawText ("a tap", juce::Rectangle<float> (x + 16.0f, y, 60.0f, 14.0f), juce::Justification::centredLeft);
    x += 76.0f;
    drawMarker (g, ClickResponse::Source::pitched, { x + 6.0f, y + 7.0f });
    g.drawText ("a pitched echo", juce::Rectangle<float> (x + 16.0f, y, 110.0f, 14.0f),
                juce::Justification::centredLeft);
    x += 126.0f;
    g.setColour (WB::textDim);
    g.fillRect (juce::Rectangle<float> (x, y + 2.0f, 10.0f, 10.0f));
    g.setColour (WB::textMuted);
    g.drawText ("the whole output, echoes of echoes included", juce::Rectangle<float> (x + 16.0f, y, 300.0f, 14.0f),
                juce::Justification::centredLeft);
}
} // namespace

juce::Image drawClickResponse (const ClickResponse& response)
{
    juce::Image image (juce::Image::ARGB, Layout::width, Layout::height, true);
    juce::Graphics g (image);
    g.fillAll (WB::bg);

    g.setColour (WB::text);
    g.setFont (textFont (15.0f, true));
    g.drawText ("One click through Vesk Vesk Vesk at its initial settings",
                juce::Rectangle<float> (Layout::plot.getX(), 14.0f, Layout::plot.getWidth(), 20.0f),
                juce::Justification::centredLeft);
    g.setColour (WB::textMuted);
    g.setFont (textFont (12.0f));
    g.drawText (response.settings + "   at " + juce::String (response.sampleRate / 1000.0, 1) + " kHz",
                juce::Rectangle<float> (Layout::plot.getX(), 34.0f, Layout::plot.getWidth(), 16.0f),
                juce::Justification::centredLeft);

    // Later calls paint over earlier ones: the envelope covers the grid lines, and the echoes'
    // stems and markers come last so that the envelope cannot hide them.
    drawLegend (g);
    drawAxes (g);
    drawOutput (g, response);
    for (const auto& echo : response.echoes)
        drawEcho (g, echo, response.sampleRate);
    return image;
}
