#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

// How vesk-render's messages name a file: its whole path, in quotes.
inline juce::String describe (const juce::File& file) { return file.getFullPathName().quoted(); }

// A reason the system gave, as the end of a message: "permission denied".
inline juce::String describeReason (const juce::String& reason)
{
    return reason.substring (0, 1).toLowerCase() + reason.substring (1);
}

// The system's reason for a failed call, as the end of a message.
inline juce::String describeError (int error)
{
    return error == ENOENT ? juce::String ("there is no such file") : describeReason (std::strerror (error));
}

// Whether the path names a directory. The framework's own test takes a socket,
// whose type bits include the directory's, for one.
inline bool isDirectory (const juce::File& file)
{
    struct stat status
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &status) == 0 && S_ISDIR (status.st_mode);
}
