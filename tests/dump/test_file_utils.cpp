// The whole-file helpers: results, messages and what reaches the disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>

#include "diag/file_utils.h"
#include "support/temp_dir.h"
#include "support/test_support.h"

namespace {

using vimora_test::LogCapture;
using vimora_test::MessageOf;
using vimora_test::Slurp;
using vimora_test::Spit;
using vimora_test::TempDir;

// Any failure of stat counts as absent, whatever the cause.
bool Exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// One row of the table: a call that prepares its own files and returns the helper's result, with
// the code and log text expected from it.
struct HelperCase {
    const char* what;
    // The directory comes in as a parameter because each row runs in a new one, made only when its
    // turn comes.
    std::function<TRetCode(const TempDir&)> call;
    TRetCode expect;
    std::string message;  // text of one line (after the prefix); empty: none required
};

TEST(FileHelpers, ResultsAndMessages) {
    // Static, so the lambdas can use it without capturing it. It is shared by all rows, so a row
    // that looks at the contents has to clear it first.
    static char buf[16];
    const HelperCase cases[] = {
        {"ReadFile of a longer file reads the first len bytes",
         [](const TempDir& d) {
             Spit(d / "f", "0123456789");
             // Only 4 bytes are read, so the zeros left behind them end the string compared below.
             memset(buf, 0, sizeof(buf));
             const TRetCode r = vimora::ReadFile((d / "f").c_str(), buf, 4);
             // Wrong contents are turned into RC_Error, which lets the table check them through
             // the return code alone.
             return (r == RC_OK && std::string(buf) != "0123") ? RC_Error : r;
         },
         RC_OK, ""},
        {"ReadFile of a shorter file",
         [](const TempDir& d) {
             Spit(d / "f", "abc");
             // ReadFile treats 3 bytes out of 8 as a failure, unlike ReadData, which accepts a
             // partial read further down.
             return vimora::ReadFile((d / "f").c_str(), buf, 8);
         },
         RC_RWFailed, "size = 8, read = 3"},
        {"ReadFile of a missing file", [](const TempDir& d) { return vimora::ReadFile((d / "none").c_str(), buf, 1); },
         RC_OpenFailed, "failed\n"},
        {"ReadData refuses a relative path",
         [](const TempDir& d) { return vimora::ReadData((d.Path() + "/x/../y").c_str(), buf, 1); }, RC_OpenFailed,
         "is Relative path"},
        {"ReadData refuses a null path", [](const TempDir&) { return vimora::ReadData(nullptr, buf, 1); },
         RC_OpenFailed, "file (null) is Relative path"},
        {"ReadData of a missing file", [](const TempDir& d) { return vimora::ReadData((d / "none").c_str(), buf, 1); },
         RC_OpenFailed, "open file Error:"},
        {"ReadData of an empty file",
         [](const TempDir& d) {
             Spit(d / "e", "");
             // A partial read is a success for ReadData, but reading nothing at all is not.
             return vimora::ReadData((d / "e").c_str(), buf, 4);
         },
         RC_RWFailed, " len = 0 buf = "},
        {"ReadData counts a partial read as success",
         [](const TempDir& d) {
             Spit(d / "p", "ab");
             return vimora::ReadData((d / "p").c_str(), buf, 8);
         },
         RC_OK, ""},
        {"WriteData refuses /x/../y and creates nothing",
         [](const TempDir& d) {
             const TRetCode r = vimora::WriteData((d.Path() + "/../y").c_str(), "z", 1);
             // The path leads out of the test directory into its parent, so the check has to look
             // there for a file written in spite of the refusal.
             return Exists(d.Path() + "/../y") ? RC_Error : r;
         },
         RC_OpenFailed, "is Relative path"},
        {"WriteData into a missing directory",
         [](const TempDir& d) { return vimora::WriteData((d / "no/f").c_str(), "z", 1); }, RC_OpenFailed,
         "Error:No such file or directory!"},
        {"WriteFile into a missing directory",
         [](const TempDir& d) { return vimora::WriteFile((d / "no/f").c_str(), "z", 1); }, RC_OpenFailed, "failed\n"},
        {"AppendData with a null buffer",
         [](const TempDir& d) { return vimora::AppendData((d / "a").c_str(), nullptr, 1); }, RC_InvalidArgument,
         "input parameters ERROR!"},
        {"AppendData refuses a relative path",
         [](const TempDir& d) { return vimora::AppendData((d.Path() + "/./a").c_str(), "z", 1); }, RC_InvalidArgument,
         "your input filename contains relative signs! file: "},
        {"AppendData into a missing directory",
         [](const TempDir& d) { return vimora::AppendData((d / "no/a").c_str(), "z", 1); }, RC_OpenFailed,
         "open file ERROR! fileName["},
        {"CreateDir of a new directory",
         [](const TempDir& d) {
             const TRetCode r = vimora::CreateDir((d / "new").c_str());
             // A success code counts only if the directory is really there.
             return Exists(d / "new") ? r : RC_Error;
         },
         RC_OK, "is not exist, create ..."},
        {"CreateDir of an existing directory", [](const TempDir& d) { return vimora::CreateDir(d.Path().c_str()); },
         RC_OK, ""},
        {"CreateDir creates only one level", [](const TempDir& d) { return vimora::CreateDir((d / "a/b").c_str()); },
         RC_RWFailed, "failed."},
        {"CreateDir of null", [](const TempDir&) { return vimora::CreateDir(nullptr); }, RC_InvalidArgument, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // A new capture for each row, so a message can only come from that row's own call.
        LogCapture log;
        EXPECT_EQ(c.call(dir), c.expect);
        if (!c.message.empty()) {
            EXPECT_TRUE(log.Contains(c.message)) << "no line with: " << c.message;
        }
    }
}

TEST(FileHelpers, RelativeRefusalIsLoggedByIsRelativePath) {
    LogCapture log;
    EXPECT_TRUE(vimora::IsRelativePath("/data/x/../y"));
    EXPECT_TRUE(vimora::IsRelativePath("./y"));
    // A dot inside a name does not make a path relative; the two paths above contain "../" and
    // "./".
    EXPECT_FALSE(vimora::IsRelativePath("/data/x.y/z"));
    const auto lines = log.Find("it is not absulate path");
    // Two lines for three calls: the accepted path logs nothing.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(vimora_test::FunctionOf(lines[0].text), "IsRelativePath");
    // Priority 6 is the error level of the Android log, one above the warnings.
    EXPECT_EQ(lines[0].priority, 6);
}

TEST(FileHelpers, WriteTruncatesAppendAppendsAndSizesAgree) {
    TempDir dir;
    const std::string f = dir / "data.bin";
    ASSERT_EQ(vimora::WriteData(f.c_str(), "long content", 12), RC_OK);
    // Overwrites 12 bytes with 3. Without truncation the file would now read "abcg content".
    ASSERT_EQ(vimora::WriteFile(f.c_str(), "abc", 3), RC_OK);
    EXPECT_EQ(Slurp(f), "abc");
    ASSERT_EQ(vimora::AppendData(f.c_str(), "de", 2), RC_OK);
    ASSERT_EQ(vimora::AppendData(f.c_str(), "f", 1), RC_OK);
    EXPECT_EQ(Slurp(f), "abcdef");
    // 3 + 2 + 1 bytes from the write and the two appends.
    EXPECT_EQ(vimora::GetFileSize(f.c_str()), 6);
    EXPECT_EQ(vimora::GetSize(f.c_str()), 6);
    EXPECT_EQ(vimora::GetSize(nullptr), -1);
    EXPECT_EQ(vimora::GetFileSize((dir / "missing").c_str()), 0);
    // A missing file gives 0 from both functions, while GetSize answers -1 for a null name.
    EXPECT_EQ(vimora::GetSize((dir / "missing").c_str()), 0);
}

TEST(FileHelpers, ImageWritersRefuseBadPathsAndSizes) {
    TempDir dir;
    const float f[4] = {1, 2, 3, 4};
    const int16_t s[4] = {1, 2, 3, 4};
    LogCapture log;
    EXPECT_EQ(vimora::SaveImage((dir.Path() + "/../x").c_str(), f, 2, 2, 1), RC_InvalidArgument);
    // This writer's message has no space before "file:", while the one from WritePPMShort below
    // does, so the two texts are not interchangeable.
    EXPECT_TRUE(log.Contains("your input filename contains relative signs!file: "));
    EXPECT_EQ(vimora::WritePPMShort(nullptr, s, 2, 2, 1), RC_InvalidArgument);
    EXPECT_TRUE(log.Contains("your input filename contains relative signs! file: (null)"));
    // The path itself is acceptable here; it is the missing directory "no" that makes the open
    // fail.
    EXPECT_EQ(vimora::SaveImage((dir / "no/x").c_str(), f, 2, 2, 1), RC_OpenFailed);
    EXPECT_TRUE(log.Contains("Please check output filename: "));
    // The 8-bit writer reports what the float writer said.
    const uint8_t u[4] = {1, 2, 3, 4};
    EXPECT_EQ(vimora::WritePPMUChar((dir / "no/x").c_str(), u, 2, 2, 1), RC_OpenFailed);
    EXPECT_TRUE(log.Contains("saveimage return ERROR[RC_OpenFailed]!"));
    // Negative sizes would make a huge element count.
    EXPECT_EQ(vimora::WritePPMDouble((dir / "d").c_str(), nullptr, -1, 2, 1), RC_InvalidArgument);
    // The refusal has to come before the file is opened, or an empty one would be left behind.
    EXPECT_FALSE(Exists(dir / "d"));
}

}  // namespace
