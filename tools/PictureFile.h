#pragma once

// Writes one of the README's pictures as a PNG file named on the command line,
// and says what it wrote: the ending both picture tools share.

#include <juce_graphics/juce_graphics.h>

#include <cstdio>

inline int writePicture (const juce::Image& picture, const char* path)
{
    const juce::File file { juce::File::getCurrentWorkingDirectory().getChildFile (path) };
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
