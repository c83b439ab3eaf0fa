// The Debian package, as a user receives it: unpacked with dpkg-deb into a
// folder of its own (never installed on the test machine), its files listed,
// its renderer run and its plug-in loaded the way a host loads it.

#include "TestSupport.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

namespace
{
struct RunResult
{
    int exitCode;
    juce::String output;
};

RunResult run (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command))
        return { -1, "could not start " + command[0] };
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return { (int) process.getExitCode(), output };
}

const juce::File packageFile { buildPaths::packageFile };
const juce::File sourceDir { buildPaths::sourceDir };

// The package unpacked into a temporary root for one test program. CTest runs
// each test in a program of its own, several at once, so every program makes
// its own root, atomically: a name merely unused when looked at could be taken
// by another program, whose teardown would then delete it under this one.
class Package : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("vesk-package-XXXXXX")
                           .getFullPathName()
                           .toStdString();
        ASSERT_NE (::mkdtemp (pattern.data()), nullptr) << std::strerror (errno);
        root = juce::File (pattern);
        const auto unpacked = run ({ "dpkg-deb", "-x", packageFile.getFullPathName(), root.getFullPathName() });
        ASSERT_EQ (unpacked.exitCode, 0) << unpacked.output;
    }

    static void TearDownTestSuite() { root.deleteRecursively(); }

    static juce::String field (const char* name)
    {
        return run ({ "dpkg-deb", "-f", packageFile.getFullPathName(), name }).output.trim();
    }

    static juce::File root;
};

juce::File Package::root;

const juce::String bundlePath = "usr/lib/vst3/Vesk Vesk Vesk.vst3";
const juce::String lv2BundlePath = "usr/lib/lv2/Vesk Vesk Vesk.lv2";
const juce::String docPath = "usr/share/doc/vesk-vesk-vesk/";

TEST_F (Package, IsNamedForItsVersionAndArchitectureAndFiledUnderSound)
{
    EXPECT_EQ (packageFile.getFileName(), "vesk-vesk-vesk_1.0.0_amd64.deb");

    const std::pair<const char*, const char*> expected[] {
        { "Package", "vesk-vesk-vesk" }, { "Version", "1.0.0" },
        { "Architecture", "amd64" },     { "Section", "sound" },
        { "Priority", "optional" },      { "Maintainer", "Wendlebox <packages@wendlebox.example>" },
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ (field (name), value) << name;

    EXPECT_TRUE (field ("Description").startsWith ("three-voice stereo echo plug-in (VST3, LV2)\n"));
}

// What the binaries link, as dpkg-shlibdeps found it.
TEST_F (Package, DependsOnTheLibrariesItsBinariesLink)
{
    const auto depends = field ("Depends");
    for (const auto* library : { "libc6", "libstdc++6", "libfreetype6", "libfontconfig1", "libsndfile1" })
        EXPECT_TRUE (depends.contains (library)) << library << " missing from " << depends;
}

// The audio file library and its codecs are for the renderer: a host that
// loads the plug-in loads none of them.
TEST_F (Package, TheBundleLeavesTheAudioCodecsToTheRenderer)
{
    const auto needs = [] (const juce::String& binary)
    {
        const auto headers = run ({ "objdump", "-p", root.getChildFile (binary).getFullPathName() });
        EXPECT_EQ (headers.exitCode, 0) << headers.output;
        return headers.output;
    };
    const auto vst3 = needs (bundlePath + "/Contents/x86_64-linux/Vesk Vesk Vesk.so");
    const auto lv2 = needs (lv2BundlePath + "/libVesk Vesk Vesk.so");
    const auto renderer = needs ("usr/bin/vesk-render");
    EXPECT_TRUE (renderer.contains ("libsndfile")) << renderer;
    for (const auto* codec : { "libsndfile", "libFLAC", "libvorbis", "libogg" })
    {
        EXPECT_FALSE (vst3.contains (codec)) << codec;
        EXPECT_FALSE (lv2.contains (codec)) << codec;
    }
}

// Every file in the package, and where: nothing more, nothing less.
TEST_F (Package, HoldsThePlugInTheRendererItsManualAndTheDocs)
{
    std::set<juce::String> expected {
        bundlePath + "/Contents/x86_64-linux/Vesk Vesk Vesk.so",
        bundlePath + "/Contents/Resources/moduleinfo.json",
        lv2BundlePath + "/libVesk Vesk Vesk.so",
        lv2BundlePath + "/manifest.ttl",
        lv2BundlePath + "/dsp.ttl",
        lv2BundlePath + "/ui.ttl",
        "usr/bin/vesk-render",
        "usr/share/man/man1/vesk-render.1.gz",
        docPath + "README.md",
        docPath + "LICENSE",
        docPath + "copyright",
        docPath + "changelog.gz",
    };
    for (const auto& doc : sourceDir.getChildFile ("docs").findChildFiles (juce::File::findFiles, false, "*.md;*.png"))
        expected.insert (docPath + "docs/" + doc.getFileName());

    std::set<juce::String> found;
    for (const auto& file : root.findChildFiles (juce::File::findFiles, true))
        found.insert (file.getRelativePathFrom (root));

    EXPECT_EQ (found, expected);
}

TEST_F (Package, TheCopyrightFileNamesEveryLicenceInside)
{
    const auto copyright = root.getChildFile (docPath + "copyright").loadFileAsString();
    for (const auto* stanza :
         { "License: AGPL-3+", "Files: .deps/juce/modules/*\nCopyright: Raw Material Software Limited\nLicense: AGPL-3",
           "VST3_SDK/*\nCopyright: 2024, Steinberg Media Technologies GmbH\nLicense: GPL-3", "License: BSD-3-clause",
           "License: MIT-old-style", "License: Apache-2.0" })
        EXPECT_TRUE (copyright.contains (stanza)) << stanza;

    // The AGPL's full text, from the project's LICENSE, as Debian systems do not carry it.
    EXPECT_TRUE (copyright.contains (" 13. Remote Network Interaction; Use with the GNU General Public License."));
}

// The packaged renderer runs from the unpacked root and writes the same demo as
// the one built beside the tests: stripping took nothing it needs.
TEST_F (Package, TheUnpackedRendererRendersTheDemo)
{
    const auto renderer = root.getChildFile ("usr/bin/vesk-render");
    const auto fromPackage = root.getChildFile ("package-demo.wav");
    const auto fromBuild = root.getChildFile ("build-demo.wav");

    const auto packaged = run ({ renderer.getFullPathName(), "--demo", fromPackage.getFullPathName() });
    ASSERT_EQ (packaged.exitCode, 0) << packaged.output;
    const auto built = run ({ buildPaths::renderBinary, "--demo", fromBuild.getFullPathName() });
    ASSERT_EQ (built.exitCode, 0) << built.output;

    EXPECT_GT (fromPackage.getSize(), 1000000);
    EXPECT_TRUE (fromPackage.hasIdenticalContentTo (fromBuild));
    fromPackage.deleteFile();
    fromBuild.deleteFile();
}

// A host finds the plug-in in the unpacked bundle and gets the processor's own audio from it.
TEST_F (Package, TheUnpackedBundleLoadsAndProcessesABlock)
{
    using namespace Steinberg;
    const auto module = vst3test::loadBundle (root.getChildFile (bundlePath).getFullPathName().toStdString());
    const auto& factory = module->getFactory();
    EXPECT_EQ (factory.info().vendor(), "Wendlebox");
    const auto& effect = vst3test::classInCategory (factory, kVstAudioEffectClass);
    EXPECT_EQ (effect.name(), "Vesk Vesk Vesk");
    EXPECT_EQ (effect.version(), "1.0.0");
    EXPECT_EQ (std::string (effect.ID().data() + 8, effect.ID().data() + 16), "WDLBVkkk");

    constexpr int block = 512;
    vst3test::PluginInstance plugin (factory);
    plugin.activate (48000.0, block);
    const auto in = makeNoise (block, 7);
    Stereo out { std::vector<float> (block), std::vector<float> (block) };
    ASSERT_EQ (plugin.process (in.left.data(), in.right.data(), out.left.data(), out.right.data(), block), kResultOk);

    VeskProcessor reference;
    reference.prepareToPlay (48000.0, block);
    auto expected = in;
    processRange (reference, expected, 0, block);
    EXPECT_EQ (out.left, expected.left);
    EXPECT_EQ (out.right, expected.right);
    EXPECT_NE (out.left, in.left);
}
} // namespace
