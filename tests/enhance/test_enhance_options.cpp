// The option record: what a batch hands each photo's run, and what batch
// mode refuses.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <map>

#include "cli/options.h"
#include "enhance_test_util.h"

namespace {

using enhance::InBatch;
using enhance::OptionInfo;
using enhance::OptionTable;

// A value for every option that is not its default, as given on a command
// line. An option added to the tool needs one here.
const std::map<std::string, std::vector<std::string>>& SampleArgs() {
    static const std::map<std::string, std::vector<std::string>> kArgs = {
        {"photo", {"in/p.jpg"}},
        {"--output", {"--output", "e.png"}},
        {"--mask", {"--mask", "m.png"}},
        {"--skin", {"--skin", "s.png"}},
        {"--faces", {"--faces", "f.json"}},
        {"--auto", {"--auto"}},
        {"--no-auto", {"--no-auto"}},
        {"--save-masks", {"--save-masks", "masks"}},
        {"--compare", {"--compare", "c.png"}},
        {"--report", {"--report", "r.json"}},
        {"--export-cube", {"--export-cube", "cubes"}},
        {"--trace", {"--trace", "t.json"}},
        {"--nv21", {"--nv21"}},
        {"--strip-metadata", {"--strip-metadata"}},
        {"--angle", {"--angle", "270"}},
        {"--scene", {"--scene", "auto"}},
        {"--strength", {"--strength", "1.25"}},
        {"--lux", {"--lux", "517"}},
        {"--dr", {"--dr", "613"}},
        {"--vendor", {"--vendor", "QUALCOMM"}},
        {"--data", {"--data", "/elsewhere/data bundle"}},
        {"--batch", {"--batch", "in"}},
        {"--out", {"--out", "out"}},
        {"--jobs", {"--jobs", "3"}},
        {"--verbose", {"--verbose"}},
        {"--quiet", {"--quiet"}},
    };
    return kArgs;
}

struct Parsed {
    enhance::Options opt;
    std::unique_ptr<CLI::App> app = enhance::MakeCommandLine(opt);
};

void Parse(Parsed& p, std::vector<std::string> args) {
    std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first
    p.app->parse(args);
}

TEST(EnhanceOptions, EveryOptionABatchPassesReachesEachPhotosRun) {
    for (const OptionInfo& o : OptionTable())
        EXPECT_EQ(SampleArgs().count(o.name), 1u) << o.name << " has no sample value here";

    // A batch command line with every option batch mode takes.
    std::vector<std::string> batchArgs;
    for (const OptionInfo& o : OptionTable())
        if (o.inBatch != InBatch::OnePhoto && SampleArgs().count(o.name)) {
            const auto& a = SampleArgs().at(o.name);
            batchArgs.insert(batchArgs.end(), a.begin(), a.end());
        }
    Parsed batch;
    ASSERT_NO_THROW(Parse(batch, batchArgs));

    Parsed child;
    const std::vector<std::string> childArgs =
        enhance::BatchChildArgs(batch.opt, "in/p.jpg", "out/p.enhanced.jpg", "out/p.report.json");
    ASSERT_NO_THROW(Parse(child, childArgs)) << ::testing::PrintToString(childArgs);
    for (const OptionInfo& o : OptionTable()) {
        SCOPED_TRACE(o.name);
        const std::vector<std::string>& given = batch.app->get_option(o.name)->results();
        const std::vector<std::string>& got = child.app->get_option(o.name)->results();
        switch (o.inBatch) {
            case InBatch::Passed:
                EXPECT_FALSE(given.empty());
                EXPECT_EQ(got, given) << "lost between the batch and the run of a photo";
                break;
            case InBatch::BatchOnly:
                if (o.name != "--quiet") {
                    EXPECT_TRUE(got.empty()) << "the batch's own setting reached a photo's run";
                }
                break;
            case InBatch::OnePhoto:
                break;
        }
    }
    // The batch names the photo and its outputs, and keeps the runs quiet.
    EXPECT_EQ(child.opt.photo, "in/p.jpg");
    EXPECT_EQ(child.opt.output, "out/p.enhanced.jpg");
    EXPECT_EQ(child.opt.report, "out/p.report.json");
    EXPECT_TRUE(child.opt.quiet);
    // The values arrive as numbers and text, not only as strings.
    EXPECT_EQ(child.opt.capture.lux, 517);
    EXPECT_EQ(child.opt.capture.scene, "auto");
    EXPECT_EQ(child.opt.capture.strength, 1.25);
    EXPECT_EQ(child.opt.saveMasks, "masks");
    EXPECT_EQ(child.opt.capture.dataDir, "/elsewhere/data bundle");
}

// --help shows each default, which the option record holds once.
TEST(EnhanceOptions, HelpShowsTheDefaults) {
    Parsed p;
    const std::string help = p.app->help();
    const enhance::RunSettings defaults;
    const std::string shown[] = {"--lux INT:INT in [-1 - 1000000]=" + std::to_string(defaults.lux),
                                 "--scene TEXT:{day,night,auto}=" + defaults.scene,
                                 "--strength FLOAT:FLOAT in [0 - 2]=1", "--vendor TEXT:{ARM,QUALCOMM}=ARM",
                                 "--jobs INT:INT in [0 - 64]=0"};
    for (const std::string& text : shown) EXPECT_NE(help.find(text), std::string::npos) << text << "\n" << help;
}

// Options that name files of one photo have no meaning for a directory of
// photos: refused before any work instead of being dropped.
TEST(EnhanceOptions, BatchRefusesTheOptionsOfOnePhoto) {
    enhance_test::TempDir tmp;
    enhance_test::CopySample(tmp / "in", "p");
    for (const OptionInfo& o : OptionTable()) {
        if (o.inBatch != InBatch::OnePhoto || o.name == "photo") continue;
        SCOPED_TRACE(o.name);
        std::vector<std::string> args = {"--batch", (tmp / "in").string(), "--out", (tmp / "out").string(), "--auto"};
        const auto& a = SampleArgs().at(o.name);
        args.insert(args.end(), a.begin(), a.end());
        const enhance_test::ToolRun r = enhance_test::RunTool(args);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(o.name + " names files of one photo; --batch does not take it"), std::string::npos)
            << r.output;
        EXPECT_FALSE(std::filesystem::exists(tmp / "out"));
    }
}

}  // namespace
