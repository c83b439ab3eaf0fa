#pragma once

// Support for the tests that build the plug-in's window in-process. Their main
// starts a private X display and the framework's GUI before any test runs.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <stdexcept>

// Delivers every message posted to the message thread so far.
void deliverPendingMessages();

// Delivers messages and window-system events until the condition holds or the
// time runs out; returns the condition.
bool deliverMessagesUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

// One of the window's controls: its knob and the caption under it.
struct Control
{
    juce::Slider& knob;
    juce::Label& caption;
};

// Each caption is the child added right after its knob.
inline Control findControl (juce::Component& editor, const juce::String& captionText)
{
    for (int i = 1; i < editor.getNumChildComponents(); ++i)
        if (auto* caption = dynamic_cast<juce::Label*> (editor.getChildComponent (i));
            caption != nullptr && caption->getText() == captionText)
            if (auto* knob = dynamic_cast<juce::Slider*> (editor.getChildComponent (i - 1)))
                return { *knob, *caption };

    throw std::runtime_error ("no control captioned " + captionText.toStdString());
}
