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
bool isOnTheKnob (const VeskProcessor& processor, const SettingDescription& setting)
{
    const auto value = settingIn (processor.settings, setting).load (std::memory_order_relaxed);
    const auto held = setting.range.held (value);
    return std::memcmp (&value, &held, sizeof (float)) == 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    VeskProcessor processor;
    processor.setStateInformation (data, (int) size);

    for (const auto& setting : Settings::kAll)
        if (! isOnTheKnob (processor, setting))
            std::abort();

    return 0;
}
