// Draws what one click sounds like through the effect at its initial settings
// into a PNG file: the README's picture of the echoes.
//
//     vesk_echo_picture docs/echoes.png
#include "EchoPicture.h"
#include "PictureFile.h"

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

    return writePicture (picture, argv[1]);
}
