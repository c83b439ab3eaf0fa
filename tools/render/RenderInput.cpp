#include "RenderInput.h"

#include "DemoSignal.h"
#include "FileNames.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int kLowestRate = 8000;
constexpr int kHighestRate = 768000;

// From a pipe, what libsndfile does not recognise as a format it reads is
// refused within the first piece read; a header it recognises must open within
// this many bytes (a WAV's metadata may come before its audio), before anything
// is copied to the disk.
constexpr size_t kPipeHeadBytes = 16 << 20;
// What a pipe's head tells libsndfile the stream's length is: far more than
// any header announces, so that a length it works out from this one is known
// for none.
constexpr juce::int64 kStreamLength = (juce::int64) 1 << 40;

// Longer than any real file, and far enough from the largest count that the
// tail added to it cannot overflow.
constexpr juce::int64 kUnknownLength = (juce::int64) 1 << 48;

juce::Result refuseInput (const juce::String& name, const juce::String& reason)
{
    return juce::Result::fail ("cannot read " + name + ": " + reason);
}

// libsndfile's own words for why it did not open a file, as the end of a message.
juce::String describeOpenFailure()
{
    const auto reason = juce::String::fromUTF8 (sf_strerror (nullptr)).trimCharactersAtEnd (".");

    // What libsndfile says of a header whose rate, channels or length it cannot
    // make sense of, in its own terms.
    if (reason.contains ("SF_INFO struct incomplete"))
        return "its header gives no sample rate, channel count and length that agree";

    return describeReason (reason);
}

// libsndfile can loop for ever over some damaged headers (a WAV's INFO item
// claiming nearly 4 GiB, among others), and nothing stops the call: a header
// still unread after this long ends the program with the reason, its
// temporary files removed, as a stop signal would. Real headers take
// milliseconds, even with a million cue points.
constexpr auto kMostHeaderTime = std::chrono::seconds (10);

SNDFILE* openWithin (const std::function<SNDFILE*()>& open, const juce::String& name)
{
    std::mutex mutex;
    std::condition_variable returned;
    auto hasReturned = false;

    const auto watch = [&]
    {
        std::unique_lock<std::mutex> lock (mutex);
        if (returned.wait_for (lock, kMostHeaderTime, [&] { return hasReturned; }))
            return;

        std::cerr << "vesk-render: cannot read " << name << ": its header is damaged (libsndfile did not finish "
                  << "reading it in " << kMostHeaderTime.count() << " s)" << std::endl;
        removeTemporaryFilesAndExit (1);
    };

    // A process short of threads opens the file unwatched.
    std::optional<std::thread> watchdog;
    try
    {
        watchdog.emplace (watch);
    }
    catch (const std::system_error&)
    {
    }

    auto* file = open();
    {
        const std::lock_guard<std::mutex> lock (mutex);
        hasReturned = true;
    }
    returned.notify_one();

    if (watchdog.has_value())
        watchdog->join();

    return file;
}

// What the header claims, checked before anything is sized by it.
juce::Result checkHeader (const juce::String& name, const SF_INFO& info)
{
    if (info.channels < 1)
        return refuseInput (name, "it holds no channels");

    if (info.channels > kMaxInputChannels)
        return refuseInput (name, "it claims " + juce::String (info.channels) +
                                      " channels; vesk-render reads at most " + juce::String (kMaxInputChannels));

    if (info.samplerate < kLowestRate || info.samplerate > kHighestRate)
        return refuseInput (name,
                            "its sample rate, " + juce::String (info.samplerate) + " Hz, is outside 8 kHz to 768 kHz");

    if (info.frames <= 0)
        return refuseInput (name, "it holds no audio");

    return juce::Result::ok();
}

// Reads an open sound file as the render's source, its channels planar.
class SoundFileSource final : public juce::PositionableAudioSource
{
public:
    SoundFileSource (SoundFile fileToRead, const SF_INFO& info)
        : file (std::move (fileToRead)), numChannels (info.channels), length (info.frames)
    {
    }

    void prepareToPlay (int, double) override {}
    void releaseResources() override {}

    void getNextAudioBlock (const juce::AudioSourceChannelInfo& block) override
    {
        interleaved.resize ((size_t) (block.numSamples * numChannels));
        const auto wanted =
            (sf_count_t) juce::jmax ((juce::int64) 0, juce::jmin ((juce::int64) block.numSamples, length - position));
        const auto got = wanted > 0 ? sf_readf_float (file.get(), interleaved.data(), wanted) : 0;

        // Short of what the header announced: the data ends here.
        if (got < wanted)
            length = position + got;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* samples = block.buffer->getWritePointer (channel, block.startSample);
            for (sf_count_t i = 0; i < got; ++i)
                samples[i] = interleaved[(size_t) (i * numChannels + channel)];
        }

        block.buffer->clear (block.startSample + (int) got, block.numSamples - (int) got);
        position += got;
    }

    void setNextReadPosition (juce::int64) override {} // read once, from the start
    juce::int64 getNextReadPosition() const override { return position; }
    juce::int64 getTotalLength() const override { return length; }
    bool isLooping() const override { return false; }

private:
    SoundFile file;
    int numChannels;
    juce::int64 length;
    juce::int64 position = 0;
    std::vector<float> interleaved;
};

// Replaces the samples that are not finite numbers among the first frames with
// silence, and says how many there were.
juce::int64 silenceNonFinite (juce::AudioBuffer<float>& audio, int numFrames)
{
    const auto isNonFinite = [] (float sample) { return ! std::isfinite (sample); };
    juce::int64 found = 0;

    // Counted first, in a loop the compiler vectorises, and replaced only in
    // the rare channel that holds any: the count is most of the reading's work
    // beside the decoding.
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
    {
        auto* samples = audio.getWritePointer (channel);
        int inChannel = 0;
        for (int i = 0; i < numFrames; ++i)
            inChannel += isNonFinite (samples[i]) ? 1 : 0;

        if (inChannel > 0)
            std::replace_if (samples, samples + numFrames, isNonFinite, 0.0f);

        found += inChannel;
    }

    return found;
}

// Fills the chunk's first frames from the source, as many as it still holds:
// the rest is the tail's silence.
void readFrames (juce::PositionableAudioSource& source, juce::AudioBuffer<float>& audio, int numSamples, int fromInput)
{
    if (fromInput > 0)
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&audio, 0, fromInput));

    if (fromInput < numSamples)
        audio.clear (fromInput, numSamples - fromInput);
}

RenderInput makeDemoInput()
{
    auto signal = DemoSignal::generate();
    RenderInput input;
    input.numChannels = signal.getNumChannels();
    input.sampleRate = DemoSignal::sampleRate;
    input.claimedFrames = signal.getNumSamples();
    input.source = std::make_unique<juce::MemoryAudioSource> (signal, true, false);
    return input;
}

//==============================================================================
// Reading a pipe. Its first bytes must open as audio before anything is copied
// to the disk, and the copy stops where the header says the audio ends (an
// uncompressed stream), so that a writer that keeps the pipe open after the
// audio does not keep the render waiting; a stream whose header gives no length
// in bytes is copied to its end, up to a fixed bound.

// The first bytes of a pipe, seen by libsndfile as a whole file that goes on
// past them: enough for it to read the header, never the audio.
struct HeadOfStream
{
    const std::vector<char>& bytes;
    sf_count_t position = 0;
};

SF_VIRTUAL_IO makeHeadIo()
{
    SF_VIRTUAL_IO io {};
    io.get_filelen = [] (void*) -> sf_count_t { return kStreamLength; };
    io.seek = [] (sf_count_t offset, int whence, void* data) -> sf_count_t
    {
        auto& head = *static_cast<HeadOfStream*> (data);
        const auto base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? head.position : kStreamLength;
        head.position = juce::jlimit ((sf_count_t) 0, (sf_count_t) kStreamLength, (sf_count_t) (base + offset));
        return head.position;
    };
    io.read = [] (void* to, sf_count_t count, void* data) -> sf_count_t
    {
        auto& head = *static_cast<HeadOfStream*> (data);
        const auto available = juce::jmax ((sf_count_t) 0, (sf_count_t) head.bytes.size() - head.position);
        const auto n = juce::jmin (count, available);
        std::memcpy (to, head.bytes.data() + head.position, (size_t) n);
        head.position += n;
        return n;
    };
    io.write = [] (const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [] (void* data) -> sf_count_t { return static_cast<HeadOfStream*> (data)->position; };
    return io;
}

// Bytes per sample of the encodings whose size the header's length gives;
// 0 for the others.
int bytesPerSample (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return 1;
        case SF_FORMAT_PCM_16:
            return 2;
        case SF_FORMAT_PCM_24:
            return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return 4;
        case SF_FORMAT_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

// How far the copy of a pipe goes: to the end of its audio exactly, or to the
// end of the stream as long as that stays within the bound.
struct CopyLimit
{
    juce::int64 bytes = 0;
    bool endsTheAudio = false;
};

// What the header in the head opens as: the copy's limit, nothing while the
// head may still be too short to tell, or the reason it is refused.
using HeadVerdict = std::variant<std::monostate, CopyLimit, juce::Result>;

HeadVerdict judgeHead (const std::vector<char>& head, bool complete, juce::int64 pipeLimit, const juce::String& name)
{
    if (head.empty())
        return refuseInput (name, "it is empty");

    HeadOfStream stream { head };
    auto io = makeHeadIo();
    SF_INFO info {};
    const SoundFile file (openWithin ([&] { return sf_open_virtual (&io, SFM_READ, &info, &stream); }, name));

    // A format libsndfile does not recognise is known from the first bytes.
    if (file == nullptr)
        return complete || sf_error (nullptr) == SF_ERR_UNRECOGNISED_FORMAT
                   ? HeadVerdict (
                         refuseInput (name, "it is not audio that vesk-render reads (" + describeOpenFailure() + ")"))
                   : HeadVerdict();

    if (auto checked = checkHeader (name, info); checked.failed())
        return checked;

    const auto frameBytes = (juce::int64) bytesPerSample (info.format) * info.channels;
    const CopyLimit toTheEnd { pipeLimit, false };

    if (frameBytes == 0 || info.frames >= kUnknownLength)
        return toTheEnd;

    // A header that gives no length (a streaming writer leaves a WAV's data
    // size at its largest 32-bit value) has the audio run to the stream's end,
    // as does one whose length libsndfile worked out from the stream's.
    constexpr juce::int64 kLargestSize = 0xffffffff;
    const auto audioBytes = info.frames * frameBytes;

    if (audioBytes + frameBytes > kLargestSize || audioBytes + frameBytes > kStreamLength - stream.position)
        return toTheEnd;

    // libsndfile leaves the stream where the audio starts.
    return CopyLimit { (juce::int64) stream.position + audioBytes, true };
}

// Reads once from the descriptor into the end of the bytes, as much as a read
// gives: 0 at the end of the stream, -1 and errno on failure.
ssize_t readMore (int from, std::vector<char>& bytes, size_t most)
{
    const auto had = bytes.size();
    bytes.resize (had + most);

    for (;;)
    {
        const auto got = ::read (from, bytes.data() + had, most);

        if (got < 0 && errno == EINTR)
            continue;

        bytes.resize (had + (size_t) juce::jmax ((ssize_t) 0, got));
        return got;
    }
}

// Reads the pipe's head until it opens as audio, is refused, or is as long as
// a header may be; what is read stays in the head, to be copied first.
std::variant<CopyLimit, juce::Result> readHead (int from, std::vector<char>& head, juce::int64 pipeLimit,
                                                const juce::String& name)
{
    // A header is judged again each time the head has doubled, so that a long
    // one, or a writer of tiny pieces, costs a few attempts, not one a piece.
    constexpr size_t kFirstJudged = 4096;
    auto judgedAt = (size_t) 0;

    for (auto complete = false;;)
    {
        const auto got = readMore (from, head, juce::jmin ((size_t) 1 << 20, kPipeHeadBytes - head.size()));

        if (got < 0)
            return refuseInput (name, describeError (errno));

        complete = got == 0 || head.size() >= kPipeHeadBytes;

        if (! complete && head.size() < juce::jmax (kFirstJudged, 2 * judgedAt))
            continue;

        judgedAt = head.size();
        const auto verdict = judgeHead (head, complete, pipeLimit, name);

        if (const auto* limit = std::get_if<CopyLimit> (&verdict))
            return *limit;

        if (const auto* refused = std::get_if<juce::Result> (&verdict))
            return *refused;
    }
}

juce::Result refuseCopy (const juce::String& name, const juce::File& copy, int error)
{
    return refuseInput (name, "it could not be copied to " + describe (copy) + " to be read: " + describeError (error));
}

juce::Result writeAll (int to, const char* bytes, size_t count, const juce::String& name, const juce::File& copy)
{
    for (size_t done = 0; done < count;)
    {
        const auto put = ::write (to, bytes + done, count - done);

        if (put < 0 && errno != EINTR)
            return refuseCopy (name, copy, errno);

        done += put > 0 ? (size_t) put : 0;
    }

    return juce::Result::ok();
}

// Copies the pipe, its head already read into the piece, to the copy, as far
// as its limit.
juce::Result copyStream (int from, int to, std::vector<char>& piece, const CopyLimit& limit, const juce::String& name,
                         const juce::File& copy)
{
    constexpr juce::int64 kPieceBytes = 1 << 20;
    juce::int64 copied = 0;

    for (;;)
    {
        if (copied + (juce::int64) piece.size() > limit.bytes)
        {
            if (! limit.endsTheAudio)
                return refuseInput (name, "it goes on past " + juce::String (limit.bytes >> 20) +
                                              " MiB, the most vesk-render copies from a pipe whose header gives no "
                                              "length in bytes (--pipe-limit); give it as a file");

            piece.resize ((size_t) (limit.bytes - copied));
        }

        if (auto written = writeAll (to, piece.data(), piece.size(), name, copy); written.failed())
            return written;

        copied += (juce::int64) piece.size();

        if (limit.endsTheAudio && copied == limit.bytes)
            return juce::Result::ok();

        piece.clear();
        const auto most = limit.endsTheAudio ? juce::jmin (kPieceBytes, limit.bytes - copied) : kPieceBytes;
        const auto got = readMore (from, piece, (size_t) most);

        if (got < 0)
            return refuseInput (name, describeError (errno));

        if (got == 0)
            return juce::Result::ok();
    }
}

// An input that can only be read once, from the descriptor given: its head
// checked as audio, then copied as far as its header allows and opened as a
// file. The copy is a new file that only this user may read, never one that
// someone else put in its place in a shared temporary folder, and lives as
// long as the input.
juce::Result openCopied (int from, juce::int64 pipeLimit, const juce::String& name, RenderInput& input)
{
    std::vector<char> piece;
    const auto head = readHead (from, piece, pipeLimit, name);

    if (const auto* refused = std::get_if<juce::Result> (&head))
        return *refused;

    auto copy = std::make_unique<ScratchFile> (".vesk-render-in");
    const auto& copyFile = copy->getFile();
    const auto to =
        ::open (copyFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);

    if (to < 0)
        return refuseCopy (name, copyFile, errno);

    auto copied = copyStream (from, to, piece, std::get<CopyLimit> (head), name, copyFile);

    if (::close (to) != 0 && copied.wasOk())
        copied = refuseCopy (name, copyFile, errno);

    if (copied.failed())
        return copied;

    input.copy = std::move (copy);
    return openInputFile (copyFile, name, input);
}

// IN named by a path: a file is read in place, a pipe (a FIFO, or what the
// shell's <(...) hands over) through a copy; anything else is refused.
juce::Result openNamedInput (const juce::File& file, juce::int64 pipeLimit, RenderInput& input)
{
    const auto name = describe (file);
    const auto path = file.getFullPathName().toRawUTF8();
    struct stat status
    {
    };

    if (::stat (path, &status) != 0)
        return refuseInput (name, describeError (errno));

    if (S_ISDIR (status.st_mode))
        return refuseInput (name, "it is a directory");

    if (S_ISREG (status.st_mode))
        return openInputFile (file, name, input);

    if (! S_ISFIFO (status.st_mode) && ! S_ISSOCK (status.st_mode))
        return refuseInput (name, "it is a device, not a file or a pipe");

    const auto pipe = ::open (path, O_RDONLY | O_CLOEXEC);
    if (pipe < 0)
        return refuseInput (name, describeError (errno));

    const auto opened = openCopied (pipe, pipeLimit, name, input);
    ::close (pipe);
    return opened;
}
// Whether an Ogg file is a chain of streams, one after another (each link
// begins with a page marked as the first of its stream): libsndfile reads the
// first link alone, and would render the rest as missing without a word. Page
// headers only are read, each bounded by its own small size.
bool isChainedOgg (int descriptor)
{
    constexpr int kHeaderBytes = 27;
    constexpr unsigned char kFirstPage = 0x02;
    unsigned char header[kHeaderBytes + 255];
    off_t at = 0;
    auto pastFirstLink = false;

    while (::pread (descriptor, header, kHeaderBytes, at) == kHeaderBytes && std::memcmp (header, "OggS", 4) == 0)
    {
        const auto segments = header[26];
        if (::pread (descriptor, header + kHeaderBytes, segments, at + kHeaderBytes) != segments)
            return false;

        const auto isFirstPage = (header[5] & kFirstPage) != 0;
        if (isFirstPage && pastFirstLink)
            return true;

        pastFirstLink = pastFirstLink || ! isFirstPage;
        off_t body = 0;
        for (int i = 0; i < segments; ++i)
            body += header[kHeaderBytes + i];

        at += kHeaderBytes + segments + body;
    }

    return false;
}
// libsndfile 1.2 walks a WAV's LIST chunk with 32-bit sums: an item whose
// size, added to the bytes read before it, passes 2^32 slips past its "too
// big" check, and the jump by that size lands it back on an item it has read,
// for ever. This follows the same walk (the list's first marker is an item of
// its own unless it is "INFO" or "adtl"; the text items, labels and notes are
// bounded below 2 KiB before they are used; the other items are skipped by
// their size) and finds such an item before libsndfile can. Only the walk's
// headers are read, a bounded number of them.
bool listLoopsLibsndfile (int descriptor, off_t start, std::uint32_t claimedLength, off_t fileSize)
{
    constexpr std::uint64_t kSumRange = std::uint64_t (1) << 32;
    constexpr std::uint32_t kBoundedItem = 2048;
    const auto isOneOf = [] (const unsigned char* marker, std::initializer_list<const char*> names) {
        return std::any_of (names.begin(), names.end(),
                            [&] (auto* name) { return std::memcmp (marker, name, 4) == 0; });
    };

    // libsndfile takes lists of 8 bytes or fewer for a broken writer's and skips them.
    if (claimedLength <= 8)
        return false;

    const auto length = (std::uint32_t) std::min<off_t> (claimedLength, std::max<off_t> (fileSize - start, 0));
    std::uint32_t read = 0;
    unsigned char item[8];

    for (auto at = start; read < length && ::pread (descriptor, item, 4, at) == 4;)
    {
        at += 4;
        read += 4;
        if (isOneOf (item, { "INFO", "adtl" }))
            continue;

        // Where libsndfile stops reading the list, or reads what follows by bounded sizes.
        if (isOneOf (item, { "exif", "data", "DISP", "ltxt", "note", "labl" }) ||
            std::memcmp (item, "\0\0\0\0", 4) == 0)
            return false;

        if (::pread (descriptor, item + 4, 4, at) != 4)
            return false;

        at += 4;
        read += 4;
        const auto claimed = (std::uint32_t) juce::ByteOrder::littleEndianInt (item + 4);
        const auto size = (std::uint32_t) (claimed + (claimed & 1));
        const auto isText = isOneOf (item, { "ISFT", "ICOP", "IARL", "IART", "ICMT", "ICRD", "IENG", "IGNR", "INAM",
                                             "IPRD", "ISBJ", "ISRC", "IAUT", "ITRK" });

        if (! isText && read + (std::uint64_t) size >= kSumRange)
            return true;

        if ((isText && size >= kBoundedItem) || read + size > length)
            return false;

        at += size;
        read += size;
    }

    return false;
}

// Whether a WAV file (RIFF or RF64) holds a LIST chunk that libsndfile would
// read for ever. Only chunk headers are read, a bounded number of them.
bool hasListLibsndfileLoopsOn (int descriptor, off_t fileSize)
{
    constexpr int kMostChunks = 4096;
    unsigned char header[12];

    if (::pread (descriptor, header, 12, 0) != 12 ||
        (std::memcmp (header, "RIFF", 4) != 0 && std::memcmp (header, "RF64", 4) != 0) ||
        std::memcmp (header + 8, "WAVE", 4) != 0)
        return false;

    off_t at = 12;
    for (int chunks = 0; chunks < kMostChunks && ::pread (descriptor, header, 8, at) == 8; ++chunks)
    {
        const auto size = (std::uint32_t) juce::ByteOrder::littleEndianInt (header + 4);

        if (std::memcmp (header, "LIST", 4) == 0 && listLoopsLibsndfile (descriptor, at + 8, size, fileSize))
            return true;

        at += 8 + (off_t) size + (size & 1);
    }

    return false;
}
} // namespace

juce::Result openInputFile (const juce::File& file, const juce::String& name, RenderInput& input)
{
    const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (descriptor < 0)
        return refuseInput (name, describeError (errno));

    struct stat status
    {
    };
    ::fstat (descriptor, &status);

    if (hasListLibsndfileLoopsOn (descriptor, status.st_size))
    {
        ::close (descriptor);
        return refuseInput (name, "its LIST chunk holds an item longer than the list itself; the file is damaged");
    }

    // By content, not by the file's extension; libsndfile closes the descriptor.
    SF_INFO info {};
    SoundFile sound (openWithin ([&] { return sf_open_fd (descriptor, SFM_READ, &info, SF_TRUE); }, name));

    if (sound == nullptr)
    {
        const auto reason = status.st_size == 0
                                ? juce::String ("it is empty")
                                : "it is not audio that vesk-render reads (" + describeOpenFailure() + ")";
        return refuseInput (name, reason);
    }

    if (auto checked = checkHeader (name, info); checked.failed())
        return checked;

    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && isChainedOgg (descriptor))
        return refuseInput (name, "it is a chained Ogg stream, several streams one after another, of which "
                                  "vesk-render reads only single ones; split it into its streams first");

    // A stream whose end libsndfile could not find (an Ogg file cut short, say)
    // is read until its data ends; it claims no length.
    const auto lengthKnown = info.frames < kUnknownLength;
    info.frames = lengthKnown ? info.frames : kUnknownLength;

    input.name = name;
    input.file = file;
    input.fileSize = (juce::int64) status.st_size;
    input.claimedFrames = lengthKnown ? info.frames : 0;
    input.numChannels = info.channels;
    input.sampleRate = info.samplerate;
    input.metadata = readMetadata (sound.get());
    input.source = std::make_unique<SoundFileSource> (std::move (sound), info);
    return juce::Result::ok();
}

juce::Result openInput (const RenderJob& job, RenderInput& input)
{
    if (job.demo)
    {
        input = makeDemoInput();
        return juce::Result::ok();
    }

    if (! job.readsStandardInput)
        return openNamedInput (job.input, job.pipeLimitBytes, input);

    const juce::String name ("standard input");

    if (::isatty (STDIN_FILENO) != 0)
        return refuseInput (name, "it is a terminal; pipe or redirect a file into it");

    return openCopied (STDIN_FILENO, job.pipeLimitBytes, name, input);
}

InputReader::InputReader (RenderInput& inputToRead, juce::int64 tailFramesToAdd)
    : input (inputToRead), tailFrames (tailFramesToAdd), inputFrames (input.source->getTotalLength()),
      totalFrames (inputFrames + tailFrames)
{
}

bool InputReader::readNext (Chunk& chunk)
{
    if (position >= totalFrames || status.failed())
        return false;

    auto numSamples = (int) juce::jmin ((juce::int64) chunk.audio.getNumSamples(), totalFrames - position);
    const auto fromInput = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, inputFrames - position);
    readFrames (*input.source, chunk.audio, numSamples, fromInput);

    // A file that shrank under the reader would deliver silence for what is
    // no longer there.
    if (input.file != juce::File() && fromInput > 0 && input.file.getSize() < input.fileSize)
    {
        status = juce::Result::fail ("cannot read " + describe (input.file) + ": it became shorter while it was read");
        return false;
    }

    // A header the decoder finds nothing behind (one claiming another layout
    // than its frames have, say) would render nothing but the tail.
    if (position == 0 && fromInput > 0 && input.source->getTotalLength() == 0)
    {
        status = juce::Result::fail ("cannot read " + input.name + ": none of its audio could be decoded");
        return false;
    }

    nonFiniteSamples += silenceNonFinite (chunk.audio, fromInput);

    // A cut-short file's decoder finds where its data really ends only on
    // reaching it; what it delivered past that point was silence.
    if (const auto frames = input.source->getTotalLength(); frames < inputFrames)
    {
        inputFrames = frames;
        totalFrames = juce::jmax (position, inputFrames + tailFrames);
        numSamples = (int) juce::jmin ((juce::int64) numSamples, totalFrames - position);
    }

    chunk.numSamples = numSamples;
    chunk.start = position;
    chunk.totalFrames = totalFrames;
    position += numSamples;
    return true;
}
