#include "DemoSignal.h"

#include <cmath>

namespace DemoSignal
{
namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// Equal-power gains for a position from -1 (left) to 1 (right).
struct Pan
{
    explicit Pan (double position)
        : left ((float) std::cos ((position + 1.0) * juce::MathConstants<double>::pi / 4.0)),
          right ((float) std::sin ((position + 1.0) * juce::MathConstants<double>::pi / 4.0))
    {
    }

    float left;
    float right;
};

// Adds sound (a function of the time since the onset, in seconds) to the
// buffer from startSeconds on, for durationSeconds.
template <typename Sound>
void addSound (juce::AudioBuffer<float>& buffer, double startSeconds, double durationSeconds, Pan pan, Sound sound)
{
    const auto start = juce::roundToInt (startSeconds * sampleRate);
    const auto end = juce::jmin (buffer.getNumSamples(), start + juce::roundToInt (durationSeconds * sampleRate));
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    for (auto i = start; i < end; ++i)
    {
        const auto value = (float) sound ((double) (i - start) / sampleRate);
        left[i] += pan.left * value;
        right[i] += pan.right * value;
    }
}

// A sine whose pitch falls from 150 Hz towards 50 Hz as it dies away.
void addKick (juce::AudioBuffer<float>& buffer, double startSeconds)
{
    addSound (buffer, startSeconds, 0.4, Pan (0.0),
              [phase = 0.0] (double t) mutable
              {
                  phase += twoPi * (50.0 + 100.0 * std::exp (-t * 30.0)) / sampleRate;
                  return 0.8 * std::exp (-t * 9.0) * std::sin (phase);
              });
}

// A burst of noise that dies away at the given rate.
void addNoiseHit (juce::AudioBuffer<float>& buffer, double startSeconds, double decayPerSecond, double level, Pan pan,
                  juce::Random& random)
{
    addSound (buffer, startSeconds, 6.0 / decayPerSecond, pan,
              [&random, decayPerSecond, level] (double t)
              { return level * std::exp (-t * decayPerSecond) * (2.0 * random.nextDouble() - 1.0); });
}

// A plucked note: a fundamental with a softer octave, struck and dying away.
void addNote (juce::AudioBuffer<float>& buffer, double startSeconds, int midiNote, Pan pan)
{
    const auto frequency = juce::MidiMessage::getMidiNoteInHertz (midiNote);

    addSound (buffer, startSeconds, 0.5, pan,
              [frequency] (double t)
              {
                  const auto envelope = juce::jmin (1.0, t * 200.0) * std::exp (-t * 7.0);
                  return 0.35 * envelope *
                         (std::sin (twoPi * frequency * t) + 0.3 * std::sin (2.0 * twoPi * frequency * t));
              });
}
} // namespace

juce::AudioBuffer<float> generate()
{
    juce::AudioBuffer<float> buffer (2, juce::roundToInt (lengthSeconds * sampleRate));
    buffer.clear();

    // The noise is seeded, so the demonstration never changes.
    juce::Random random (0x5e5c);

    // One bar of drums at 120 beats per minute: a beat lasts half a second.
    for (auto beat : { 0.0, 1.0 })
        addKick (buffer, beat);

    for (auto beat : { 0.5, 1.5 })
        addNoiseHit (buffer, beat, 25.0, 0.5, Pan (-0.3), random);

    for (auto beat : { 0.25, 0.75, 1.25, 1.75 })
        addNoiseHit (buffer, beat, 120.0, 0.25, Pan (0.5), random);

    // Then a melody in eighth notes, with half a second left for the echoes.
    constexpr int melody[] { 72, 76, 79, 84, 83, 79 };

    for (size_t n = 0; n < std::size (melody); ++n)
        addNote (buffer, 2.0 + 0.25 * (double) n, melody[n], Pan (n % 2 == 0 ? -0.4 : 0.4));

    return buffer;
}
} // namespace DemoSignal
