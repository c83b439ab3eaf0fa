/*
 * Turns the build's macros into constants that the other test files link against.
 */
#include "BuildPaths.h"

namespace buildPaths
{
// Without the header's extern declarations, these const pointers would have internal linkage and
// the other files would fail to link.
const char* const vst3Bundle = VESK_VST3_BUNDLE;
const char* const lv2Bundle = VESK_LV2_BUNDLE;
const char* const lv2Vocabularies = VESK_LV2_DIR;
const char* const renderBinary = VESK_RENDER_BINARY;
const char* const renderEmulator = VESK_RENDER_EMULATOR;
const char* const packageFile = VESK_PACKAGE_FILE;
const char* const sourceDir = VESK_SOURCE_DIR;
const char* const fuzzRegressions = VESK_FUZZ_REGRESSIONS;
} // namespace buildPaths
