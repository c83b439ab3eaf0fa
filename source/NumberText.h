#pragma once

#include <optional>
#include <string>
#include <string_view>

// Numbers as text, the same in every locale. A host may set its own locale for
// its user interface (a German one writes 0,5), and the C library's strtof and
// printf follow it; saved projects and command lines must not.
namespace NumberText
{
// The fewest significant digits that read back as exactly the same float.
std::string exactText (float value);

// A plain decimal number, the whole text and nothing else: an optional minus
// sign, digits with an optional point, an optional exponent ("-2", "0.25",
// "1e-05"). Spaces, a plus sign, hexadecimal, and a result that is not finite
// are refused. The value is the float or double nearest to the decimal.
std::optional<float> parseFloat (std::string_view text);
std::optional<double> parseDouble (std::string_view text);
} // namespace NumberText
