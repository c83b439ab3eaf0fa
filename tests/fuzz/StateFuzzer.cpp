// Arbitrary bytes as the plug-in's share of a saved project, the way a host
// hands over a damaged or foreign state: whatever the processor takes from
// them, every setting stays one that the window's knobs can show. Run by
// libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer
// (scripts/fuzz.sh).

#include "VeskProcessor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
bool isOnTheKnob (const std::atomic<float>& setting, const VeskProcessor::SettingRange& range)
{
    const auto value = setting.load (std::memory_order_relaxed);
    const auto held = VeskProcessor::heldToRange (value, range);
    return std::memcmp (&value, &held, sizeof (float)) == 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    VeskProcessor processor;
    processor.setStateInformation (data, (int) size);

    auto allOnTheKnobs = isOnTheKnob (processor.mix, VeskProcessor::kMixRange);
    for (size_t v = 0; v < VeskProcessor::kNumVoices; ++v)
        allOnTheKnobs = allOnTheKnobs && isOnTheKnob (processor.repeats[v], VeskProcessor::kRepeatsRange) &&
                        isOnTheKnob (processor.decay[v], VeskProcessor::kDecayRange) &&
                        isOnTheKnob (processor.pitch[v], VeskProcessor::kPitchRange);

    if (! allOnTheKnobs)
        std::abort();

    return 0;
}
