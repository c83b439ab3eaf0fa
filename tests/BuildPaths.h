#pragma once

// Where the build put what the tests run, and where the sources are. They are
// compiled into one small file of their own (BuildPaths.cpp), so that every
// other test file compiles alike in any clone and a compiler cache filled by
// one clone serves the next.
namespace buildPaths
{
extern const char* const vst3Bundle;
extern const char* const lv2Bundle;
extern const char* const lv2Vocabularies; // the installed LV2 vocabularies and schemas
extern const char* const renderBinary;
extern const char* const renderEmulator; // the words that run renderBinary, joined with "|"; empty natively
extern const char* const packageFile;
extern const char* const sourceDir;
extern const char* const fuzzRegressions;
} // namespace buildPaths
