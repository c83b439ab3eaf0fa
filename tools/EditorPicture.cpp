// Renders the plug-in's window offscreen, at its opening size and with the
// initial settings, into a PNG file: the picture shown in the README.
//
//     vesk_editor_picture docs/editor.png
#include "PictureFile.h"
#include "VeskProcessor.h"

#include <cstdio>
#include <memory>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s output.png\n", argv[0]);
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI gui;
    VeskProcessor processor;
    const auto picture = [&processor]
    {
        const std::unique_ptr<juce::AudioProcessorEditor> editor { processor.createEditorIfNeeded() };
        auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        // Closed as a host closes it: the processor hears first.
        processor.editorBeingDeleted (editor.get());
        return image;
    }();

    return writePicture (picture, argv[1]);
}
