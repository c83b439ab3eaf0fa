#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string>

// The whole process's C and C++ locales set to another, as a host sets them
// for its own interface, until the object goes. A German locale writes and
// reads 0,5 where the plug-in's saved state has 0.5.
class ProcessLocale
{
public:
    static constexpr const char* kDecimalComma = "de_DE.UTF-8";

    explicit ProcessLocale (const char* name)
    {
        if (std::setlocale (LC_ALL, name) == nullptr)
            return;
        try
        {
            std::locale::global (std::locale (name));
            active = true;
        }
        catch (const std::runtime_error&)
        {
            std::setlocale (LC_ALL, previousC.c_str());
        }
    }

    ~ProcessLocale()
    {
        if (! active)
            return;
        std::locale::global (previousCpp);
        std::setlocale (LC_ALL, previousC.c_str());
    }

    // False where the machine lacks the locale (scripts/setup.sh --tests makes it).
    bool isActive() const { return active; }

    ProcessLocale (const ProcessLocale&) = delete;
    ProcessLocale& operator= (const ProcessLocale&) = delete;

private:
    std::string previousC { std::setlocale (LC_ALL, nullptr) };
    std::locale previousCpp;
    bool active = false;
};

// A fixture whose tests run once in the "C" locale and once in one with a
// decimal comma (instantiate with ::testing::ValuesIn (kTestLocales)).
template <typename Base = ::testing::Test>
class InLocale : public Base, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        locale.emplace (GetParam());
        if (! locale->isActive())
            GTEST_SKIP() << "the locale " << GetParam()
                         << " is not available here (scripts/setup.sh --tests generates it)";
    }

    std::optional<ProcessLocale> locale;
};

inline const char* const kTestLocales[] { "C", ProcessLocale::kDecimalComma };

// "de_DE.UTF-8" is not a valid test name.
inline std::string localeName (const ::testing::TestParamInfo<const char*>& info)
{
    std::string name = info.param;
    for (auto& c : name)
        if (! std::isalnum ((unsigned char) c))
            c = '_';
    return name;
}
