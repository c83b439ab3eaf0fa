#pragma once

#include <cerrno>
#include <vector>

#include <unistd.h>

// Copies all that can be read from one descriptor to another, a megabyte at a
// time, until the reading end is reached: 0, or the errno of the call that
// failed. An interrupted call is simply made again.
inline int copyAll (int from, int to)
{
    std::vector<char> piece ((size_t) 1 << 20);

    for (;;)
    {
        const auto got = ::read (from, piece.data(), piece.size());

        if (got == 0)
            return 0;

        if (got < 0 && errno != EINTR)
            return errno;

        for (ssize_t done = 0; done < got;)
        {
            const auto put = ::write (to, piece.data() + done, (size_t) (got - done));

            if (put < 0 && errno != EINTR)
                return errno;

            done += put > 0 ? put : 0;
        }
    }
}
