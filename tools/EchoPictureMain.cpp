// Draws what one click sounds like through the effect at its initial settings
// into a PNG file: the README's picture of the echoes.
//
//     vesk_echo_picture docs/echoes.png
#include "EchoPicture.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s output.png\n", argv[0]);
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI gui;
    const auto picture = drawClickResponse (clickResponse (48000.0));

    const juce::File file { juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]) };
    file.deleteFile();
    juce::FileOutputStream out { file };
    juce::PNGImageFormat png;

    if (! out.openedOk() || ! png.writeImageToStream (picture, out))
    {
        std::fprintf (stderr, "could not write %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("wrote %s (%d x %d)\n", file.getFullPathName().toRawUTF8(), picture.getWidth(), picture.getHeight());
    return 0;
}
