#include "VeskEditor.h"

#include "Palette.h"

#include <algorithm>

namespace
{
constexpr int kOpeningWidth = 680;
constexpr int kOpeningHeight = 420;
constexpr int kHeaderHeight = 40;
constexpr int kSpacing = 8; // the margin round the grid and the gap between its cells
constexpr int kCaptionHeight = 14;

// The grid follows the table: a row per voice, holding the voice's settings in
// the table's order, and a column after them for the settings of every voice,
// filled from the last row up.
constexpr bool isChainSetting (const SettingDescription& setting) { return setting.voice == Settings::kEveryVoice; }

// Whether a row is the first of a voice's setting, which opens its column.
constexpr bool opensColumn (size_t row)
{
    for (size_t i = 0; i < row; ++i)
        if (Settings::kAll[i].field == Settings::kAll[row].field)
            return false;
    return ! isChainSetting (Settings::kAll[row]);
}

// The column of a voice's setting: how many columns open before its first row.
// Of none (null), the number of columns the voices' settings take.
constexpr int voiceColumnOf (float VoiceSettings::*field)
{
    auto column = 0;
    for (size_t i = 0; i < Settings::kAll.size() && Settings::kAll[i].field != field; ++i)
        column += opensColumn (i) ? 1 : 0;
    return column;
}

constexpr int countChainSettings()
{
    auto count = 0;
    for (const auto& setting : Settings::kAll)
        count += isChainSetting (setting) ? 1 : 0;
    return count;
}

// The place among the settings of every voice.
constexpr int chainOrderOf (const SettingDescription& setting)
{
    auto order = 0;
    for (size_t i = 0; i < Settings::kAll.size() && Settings::kAll[i].field != setting.field; ++i)
        order += isChainSetting (Settings::kAll[i]) ? 1 : 0;
    return order;
}

constexpr int kRows = Settings::kNumVoices;
constexpr int kVoiceColumns = voiceColumnOf (nullptr);
constexpr int kColumns = kVoiceColumns + (countChainSettings() + kRows - 1) / kRows;

// The largest knob for which four columns fit the width and three rows of knob
// and caption fit the height under the header, with the margins and gaps.
int knobSizeFor (int width, int height)
{
    const auto fromWidth = (width - 2 * kSpacing - (kColumns - 1) * kSpacing) / kColumns;
    const auto fromHeight =
        (height - kHeaderHeight - 2 * kSpacing - (kRows - 1) * kSpacing - kRows * kCaptionHeight) / kRows;
    return std::max (0, std::min (fromWidth, fromHeight));
}

// A knob fills the top of its cell, and its caption sits directly under it.
void placeKnobAndCaption (juce::Slider& slider, juce::Label& caption, juce::Rectangle<int> cell)
{
    slider.setBounds (cell.removeFromTop (cell.getWidth()));
    caption.setBounds (cell.removeFromTop (kCaptionHeight));
}

juce::Point<int> cellOf (const SettingDescription& setting)
{
    if (isChainSetting (setting))
    {
        const auto order = chainOrderOf (setting);
        return { kVoiceColumns + order / kRows, kRows - 1 - order % kRows };
    }

    return { voiceColumnOf (setting.field), setting.voice };
}
} // namespace

VeskEditor::VeskEditor (VeskProcessor& p) : AudioProcessorEditor (p), processorRef (p)
{
    setLookAndFeel (&laf);
    WB::accent = WB::pastel[6];

    setSize (kOpeningWidth, kOpeningHeight);
    setResizable (true, true);
    setResizeLimits (480, 300, 1200, 700);

    titleLabel.setText ("Wendlebox - Vesk Vesk Vesk", juce::dontSendNotification);
    titleLabel.setFont (juce::Font { juce::FontOptions { WendleboxLAF::typefaceName, 12.0f, juce::Font::bold } });
    titleLabel.setColour (juce::Label::textColourId, WB::text.withAlpha ((juce::uint8) 0x80));
    addAndMakeVisible (titleLabel);

    for (size_t i = 0; i < Settings::kAll.size(); ++i)
        setupControl (knobs[i], captions[i], Settings::kAll[i]);

    // Listening first, a state loaded on another thread while the window
    // opens is either shown here or announced afterwards.
    processorRef.settingsReplaced.addChangeListener (this);
    showSettings();
}

VeskEditor::~VeskEditor()
{
    processorRef.settingsReplaced.removeChangeListener (this);
    // No child may still refer to the look-and-feel when it goes.
    setLookAndFeel (nullptr);
}

void VeskEditor::setupControl (juce::Slider& slider, juce::Label& label, const SettingDescription& description)
{
    const auto& range = description.range;
    auto& setting = settingIn (processorRef.settings, description);

    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 40, kCaptionHeight);
    slider.setRange (range.minimum, range.maximum, range.step);
    // Only a change by the user reaches here. The settings are all the project
    // keeps of this plug-in, so the host hears of each change: it marks the
    // project as modified and asks to save it.
    slider.onValueChange = [this, &slider, &setting]
    {
        setting.store ((float) slider.getValue(), std::memory_order_relaxed);
        processorRef.updateHostDisplay (juce::AudioProcessor::ChangeDetails {}.withNonParameterStateChanged (true));
    };
    slider.setColour (juce::Slider::rotarySliderFillColourId, WB::accent);
    slider.setColour (juce::Slider::thumbColourId, WB::accent);
    slider.setColour (juce::Slider::textBoxTextColourId, WB::text);
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (slider);

    label.setText (description.caption, juce::dontSendNotification);
    label.setFont (juce::Font { juce::FontOptions { WendleboxLAF::typefaceName, 8.0f, juce::Font::plain } });
    label.setColour (juce::Label::textColourId, WB::textMuted);
    label.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (label);
}

void VeskEditor::showSettings()
{
    // Shown without a change message, so that nothing is written back.
    for (size_t i = 0; i < Settings::kAll.size(); ++i)
        knobs[i].setValue (settingIn (processorRef.settings, Settings::kAll[i]).load (std::memory_order_relaxed),
                           juce::dontSendNotification);
}

void VeskEditor::changeListenerCallback (juce::ChangeBroadcaster*) { showSettings(); }

void VeskEditor::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();

    g.fillAll (WB::bg);

    g.setColour (WB::surface);
    g.fillRect (juce::Rectangle<float> { 0.0f, 0.0f, width, (float) kHeaderHeight });

    g.setColour (WB::border);
    g.drawLine (0.0f, (float) kHeaderHeight, width, (float) kHeaderHeight, 1.0f);
}

void VeskEditor::resized()
{
    titleLabel.setBounds (14, 0, 300, std::min (getHeight(), kHeaderHeight));

    const auto knob = knobSizeFor (getWidth(), getHeight());
    const auto gridWidth = kColumns * knob + (kColumns - 1) * kSpacing;
    const auto left = (getWidth() - gridWidth) / 2;
    const auto top = kHeaderHeight + kSpacing;

    const auto cell = [&] (int column, int row)
    {
        return juce::Rectangle<int> { left + column * (knob + kSpacing), top + row * (knob + kCaptionHeight + kSpacing),
                                      knob, knob + kCaptionHeight };
    };

    for (size_t i = 0; i < Settings::kAll.size(); ++i)
    {
        const auto at = cellOf (Settings::kAll[i]);
        placeKnobAndCaption (knobs[i], captions[i], cell (at.x, at.y));
    }
}
