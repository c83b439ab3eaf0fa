#include "NumberText.h"

#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

#include <locale.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace NumberText
{
namespace
{
bool isDigit (char c) { return c >= '0' && c <= '9'; }

// Steps over a run of digits and says how many there were.
size_t skipDigits (std::string_view text, size_t& position)
{
    const auto start = position;
    while (position < text.size() && isDigit (text[position]))
        ++position;
    return position - start;
}

// -?(digits[.digits] | .digits)([eE][+-]?digits)?, checked here so that every
// platform accepts exactly the same texts: the C library's readers also take
// spaces, signs, hexadecimal and words such as "infinity".
bool isPlainDecimal (std::string_view text)
{
    size_t position = 0;
    if (position < text.size() && text[position] == '-')
        ++position;

    auto digits = skipDigits (text, position);
    if (position < text.size() && text[position] == '.')
    {
        ++position;
        digits += skipDigits (text, position);
    }
    if (digits == 0)
        return false;

    if (position < text.size() && (text[position] == 'e' || text[position] == 'E'))
    {
        ++position;
        if (position < text.size() && (text[position] == '+' || text[position] == '-'))
            ++position;
        if (skipDigits (text, position) == 0)
            return false;
    }
    return position == text.size();
}

// The C library's correctly rounded readers, bound to the "C" locale rather
// than the process's: the same calls the framework's own number reader makes.
// Overflow gives an infinity and underflow a zero or a subnormal, whatever
// errno then says; the callers judge the value.
#if defined(_WIN32)
_locale_t classicLocale()
{
    static const auto locale = _create_locale (LC_ALL, "C");
    return locale;
}
float readFloat (const char* text) { return _strtof_l (text, nullptr, classicLocale()); }
double readDouble (const char* text) { return _strtod_l (text, nullptr, classicLocale()); }
#else
locale_t classicLocale()
{
    static const auto locale = newlocale (LC_ALL_MASK, "C", locale_t {});
    return locale;
}
float readFloat (const char* text) { return strtof_l (text, nullptr, classicLocale()); }
double readDouble (const char* text) { return strtod_l (text, nullptr, classicLocale()); }
#endif

template <typename Number> std::optional<Number> parse (std::string_view text, Number (*read) (const char*))
{
    if (! isPlainDecimal (text) || classicLocale() == nullptr)
        return {};

    // The reader needs a terminated string; the grammar above has already
    // made sure it stops exactly at the end.
    const std::string terminated (text);
    const auto value = read (terminated.c_str());
    if (! std::isfinite (value))
        return {};
    return value;
}
} // namespace

std::string exactText (float value)
{
    std::ostringstream text;
    text.imbue (std::locale::classic());

    // Nine significant digits always read back as the same float, but most
    // values need far fewer ("0.6", not "0.600000024"). Fewer digits can still
    // make a longer text ("1e+01" where "10" will do), so the shortest text of
    // all the exact ones is kept.
    std::string shortest;
    for (int digits = 1; digits <= std::numeric_limits<float>::max_digits10; ++digits)
    {
        text.str ({});
        text << std::setprecision (digits) << value;
        const auto candidate = text.str();
        if ((shortest.empty() || candidate.size() < shortest.size()) && parseFloat (candidate) == value)
            shortest = candidate;
    }
    return shortest;
}

std::optional<float> parseFloat (std::string_view text) { return parse<float> (text, readFloat); }
std::optional<double> parseDouble (std::string_view text) { return parse<double> (text, readDouble); }
} // namespace NumberText
