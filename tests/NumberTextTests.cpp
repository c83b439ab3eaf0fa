// Numbers as the saved state and vesk-render's options write and read them:
// exact to the bit and the same in every locale.

#include "NumberText.h"
#include "ProcessLocale.h"
#include "VeskProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
using NumberTextInLocale = InLocale<>;

::testing::AssertionResult readsBackBitForBit (float value)
{
    const auto text = NumberText::exactText (value);
    const auto back = NumberText::parseFloat (text);
    if (back.has_value() && std::memcmp (&*back, &value, sizeof (float)) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hexfloat << value << " was written as \"" << text
                                         << "\" and read back as " << (back ? *back : std::nanf (""));
}

// Every value a knob can hold, as it holds it.
std::vector<float> everyKnobValue()
{
    std::vector<float> values;
    for (const auto& setting : Settings::kAll)
        for (int step = 0; step <= setting.range.highestStep(); ++step)
            values.push_back (setting.range.valueAtStep (step));
    return values;
}

TEST_P (NumberTextInLocale, EveryKnobValueAndRandomFloatsReadBackBitForBit)
{
    for (const auto value : everyKnobValue())
        EXPECT_TRUE (readsBackBitForBit (value));

    // Bit patterns from the whole float range: subnormals, the largest
    // values, negative zero.
    std::mt19937 rng (18);
    std::vector<float> values { -0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                                std::numeric_limits<float>::max(), -std::numeric_limits<float>::max() };
    while (values.size() < 5000)
    {
        const auto bits = (uint32_t) rng();
        float value = 0.0f;
        std::memcpy (&value, &bits, sizeof value);
        if (std::isfinite (value))
            values.push_back (value);
    }
    for (const auto value : values)
        EXPECT_TRUE (readsBackBitForBit (value));
}

// The texts that earlier versions wrote (the shortest that read back exactly)
// are the texts written now, so a project saved again is unchanged.
TEST_P (NumberTextInLocale, KnobValuesAreWrittenInTheFewestDigits)
{
    const std::pair<float, const char*> cases[] {
        { 0.6f, "0.6" }, { 0.07f, "0.07" }, { 0.95f, "0.95" }, { 0.0f, "0" },     { 1.0f, "1" },        { 16.0f, "16" },
        { 10.0f, "10" }, { -2.0f, "-2" },   { -12.0f, "-12" }, { 0.33f, "0.33" }, { 1.0e-5f, "1e-05" },
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ (NumberText::exactText (value), text);
}

TEST_P (NumberTextInLocale, OnlyAWholePlainDecimalIsRead)
{
    const std::pair<const char*, float> read[] {
        { "0.5", 0.5f },    { "-2", -2.0f },     { ".25", 0.25f },      { "7.", 7.0f },
        { "1e-05", 1e-5f }, { "2.5E+1", 25.0f }, { "-0", -0.0f },       { "0.600000024", 0.6f },
        { "1e-50", 0.0f },  { "1e-40", 1e-40f }, { "00012.50", 12.5f },
    };
    for (const auto& [text, value] : read)
    {
        const auto parsed = NumberText::parseFloat (text);
        ASSERT_TRUE (parsed.has_value()) << text;
        EXPECT_EQ (std::memcmp (&*parsed, &value, sizeof value), 0) << text;
    }

    for (const auto* text : { "", "-", ".", "-.", "e5", "1e", "1e+", "0,5", " 1", "1 ", "+1", "--1", "1.2.3", "0x1p3",
                              "inf", "-infinity", "nan", "0.5x", "1e5.5" })
    {
        EXPECT_FALSE (NumberText::parseFloat (text).has_value()) << '"' << text << '"';
        EXPECT_FALSE (NumberText::parseDouble (text).has_value()) << '"' << text << '"';
    }
}

// Doubles for vesk-render's options: nearest to the decimal, not via a float.
TEST_P (NumberTextInLocale, DoublesAreReadToTheirOwnPrecision)
{
    EXPECT_FALSE (NumberText::parseFloat ("1e40").has_value());
    EXPECT_EQ (NumberText::parseDouble ("1e40"), 1e40);
    EXPECT_EQ (NumberText::parseDouble ("0.1"), 0.1);
    EXPECT_EQ (NumberText::parseDouble ("59.999999999"), 59.999999999);
    EXPECT_FALSE (NumberText::parseDouble ("1e400").has_value());
}

INSTANTIATE_TEST_SUITE_P (Locales, NumberTextInLocale, ::testing::ValuesIn (kTestLocales), localeName);
} // namespace
