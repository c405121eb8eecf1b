// The generic XML reader: both loading paths, the getters' defaults and codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "camalloc.h"
#include "config/config_base.h"
#include "support/temp_dir.h"
#include "support/test_support.h"

namespace {

using vimora::ConfigBase;
using vimora_test::LogCapture;
using vimora_test::Spit;
using vimora_test::TempDir;

// Each element serves a case below: two gains show which one wins, the spaces around 7 test number
// parsing, &amp; tests entities, and bad and empty separate unusable text from no text.
const char* kSample = R"(<?xml version="1.0"?>
<!-- sample -->
<settings version="3" mode="fast">
  <gain>1.5</gain>
  <count>  7  </count>
  <name>front &amp; back</name>
  <empty/>
  <bad>abc</bad>
  <gain>9</gain>
</settings>
)";

// Runs every case once loaded by tinyxml2 and once through a pooled buffer.
class ConfigBaseLoad : public ::testing::TestWithParam<bool> {
protected:
    // A null allocator makes ConfigBase load through tinyxml2; any other takes the file through a
    // buffer from that allocator.
    const zla_algo_mem_allocator_t* Allocator() const { return GetParam() ? camalloc::Allocator() : nullptr; }
    TempDir mDir;
};

TEST_P(ConfigBaseLoad, GettersReadValuesAndKeepDefaults) {
    Spit(mDir / "cfg.xml", kSample);
    ConfigBase cfg(mDir / "cfg.xml", Allocator());
    ASSERT_EQ(cfg.ReadConfig(), RC_OK);
    const tinyxml2::XMLElement* root = cfg.Root();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->Name(), "settings");

    LogCapture log;
    std::pair<std::string, float> f{"gain", -1.0f};
    EXPECT_EQ(cfg.GetXMLFloatValue(root, f), RC_OK);
    EXPECT_FLOAT_EQ(f.second, 1.5f);  // the first of two
    EXPECT_TRUE(log.Contains("gain = 1.500000"));

    // Text that is no number still returns RC_OK and leaves the caller's 4.25 in place. Only an
    // absent element gives RC_NullPointer, so the code alone does not tell whether a value was
    // read.
    std::pair<std::string, float> notNumber{"bad", 4.25f};
    EXPECT_EQ(cfg.GetXMLFloatValue(root, notNumber), RC_OK);
    EXPECT_FLOAT_EQ(notNumber.second, 4.25f);

    std::pair<std::string, float> missing{"nothing", 2.0f};
    EXPECT_EQ(cfg.GetXMLFloatValue(root, missing), RC_NullPointer);
    EXPECT_FLOAT_EQ(missing.second, 2.0f);
    // glibc prints a null pointer as (nil); a C library that formats %p differently would need
    // another text here.
    EXPECT_TRUE(log.Contains("param = (nil)"));

    std::pair<std::string, int> i{"count", 0};
    EXPECT_EQ(cfg.GetXMLIntValue(root, i), RC_OK);
    EXPECT_EQ(i.second, 7);
    std::pair<std::string, int> badInt{"bad", 11};
    EXPECT_EQ(cfg.GetXMLIntValue(root, badInt), RC_OK);
    EXPECT_EQ(badInt.second, 11);
    EXPECT_EQ(cfg.GetXMLIntValue(nullptr, i), RC_NullPointer);

    std::pair<std::string, std::string> s{"name", "default"};
    EXPECT_EQ(cfg.GetXMLString(root, s), RC_OK);
    EXPECT_EQ(s.second, "front & back");  // entities processed
    // An empty element counts as a value: the default is replaced by an empty string, whereas the
    // number getters keep theirs when the text does not parse.
    std::pair<std::string, std::string> e{"empty", "default"};
    EXPECT_EQ(cfg.GetXMLString(root, e), RC_OK);
    EXPECT_EQ(e.second, "");
    EXPECT_TRUE(log.Contains("name = front & back"));
}

TEST_P(ConfigBaseLoad, IntAttributeResults) {
    Spit(mDir / "cfg.xml", kSample);
    ConfigBase cfg(mDir / "cfg.xml", Allocator());
    ASSERT_EQ(cfg.ReadConfig(), RC_OK);
    // The value column starts from the -5 put into item, so -5 after a call means the getter left
    // it alone. The two failures share RC_Error and differ only in the logged tinyxml2 result.
    const struct {
        const char* name;
        TRetCode expect;
        int value;
        const char* message;
    } cases[] = {
        {"version", RC_OK, 3, nullptr},
        {"missing", RC_Error, -5, "result = 1"},
        {"mode", RC_Error, -5, "result = 2"},  // XML_WRONG_ATTRIBUTE_TYPE
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        std::pair<std::string, int> item{c.name, -5};
        EXPECT_EQ(cfg.GetXMLIntAttribute(cfg.Root(), item), c.expect);
        EXPECT_EQ(item.second, c.value);
        if (c.message != nullptr) {
            EXPECT_TRUE(log.Contains(c.message));
        }
    }
    std::pair<std::string, int> item{"version", 0};
    EXPECT_EQ(cfg.GetXMLIntAttribute(nullptr, item), RC_NullPointer);
}

TEST_P(ConfigBaseLoad, ReadsTheFileOnlyOnce) {
    Spit(mDir / "cfg.xml", kSample);
    ConfigBase cfg(mDir / "cfg.xml", Allocator());
    ASSERT_EQ(cfg.ReadConfig(), RC_OK);
    const tinyxml2::XMLElement* root = cfg.Root();
    Spit(mDir / "cfg.xml", "<other/>");
    // With the file gone, another load could not open it. RC_OK and an unchanged root pointer
    // therefore show that the second ReadConfig kept the document already parsed, and that
    // elements handed out earlier stay valid.
    ASSERT_EQ(remove((mDir / "cfg.xml").c_str()), 0);
    EXPECT_EQ(cfg.ReadConfig(), RC_OK);
    EXPECT_EQ(cfg.Root(), root);
}

// The two paths agree on the code for most bad files but not for an empty one: the pooled path
// stops at the file size with RC_Error, while tinyxml2 reports a failed load. A file that parses
// but holds no element is RC_RWFailed in both.
TEST_P(ConfigBaseLoad, BadFiles) {
    const bool pooled = GetParam();
    const struct {
        const char* what;
        const char* content;  // null: no file
        TRetCode expect;
        const char* message;
    } cases[] = {
        {"missing file", nullptr, RC_OpenFailed, pooled ? "open failed" : " LoadFile failed! Error code "},
        {"malformed", "<a><b></a>", RC_OpenFailed, pooled ? " open failed! Error code " : " LoadFile failed! "},
        {"truncated", "<a><b>1</b", RC_OpenFailed, "failed! Error code "},
        {"binary", "\x01\xff\xfe<\x80", RC_OpenFailed, "failed! Error code "},
        {"no root element", "<?xml version=\"1.0\"?><!-- only a comment -->", RC_RWFailed,
         "xml find RootElement failed!"},
        {"empty", "", pooled ? RC_Error : RC_OpenFailed, pooled ? "fileSize 0" : " LoadFile failed! "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory per case keeps the previous case's cfg.xml from standing in for the
        // missing file.
        TempDir dir;
        if (c.content != nullptr) {
            Spit(dir / "cfg.xml", c.content);
        }
        // The counters are shared by the whole process, so they are cleared before each load. The
        // zero live buffers checked below then prove that a failed parse also gives its buffer
        // back.
        camalloc::ResetStats();
        ConfigBase cfg(dir / "cfg.xml", Allocator());
        LogCapture log;
        EXPECT_EQ(cfg.ReadConfig(), c.expect);
        EXPECT_EQ(cfg.Root(), nullptr);
        EXPECT_TRUE(log.Contains(c.message)) << c.message;
        EXPECT_EQ(camalloc::GetStats().liveBuffers, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(BothLoads, ConfigBaseLoad, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Pooled" : "ByTinyxml2"; });

TEST(ConfigBase, PooledBufferIsTaggedAndReturned) {
    TempDir dir;
    Spit(dir / "cfg.xml", kSample);
    {
        ConfigBase cfg(dir / "cfg.xml", camalloc::Allocator());
        camalloc::ResetStats();
        // Makes the first allocation fail, which is the text buffer. ConfigBase is constructed
        // beforehand, so the failure falls inside ReadConfig.
        camalloc::FailNthAllocation(1);
        LogCapture log;
        EXPECT_EQ(cfg.ReadConfig(), RC_Error);
        EXPECT_TRUE(log.Contains("tempBuffer malloc"));
        // The failure setting is global and outlives cfg; left on, it could spoil the allocation
        // counted below.
        camalloc::FailNthAllocation(0);
    }
    ConfigBase cfg(dir / "cfg.xml", camalloc::Allocator());
    camalloc::ResetStats();
    ASSERT_EQ(cfg.ReadConfig(), RC_OK);
    const auto stats = camalloc::GetStats();
    EXPECT_EQ(stats.allocations, 1u);
    EXPECT_EQ(stats.releases, 1u);  // released as soon as the text is parsed
    EXPECT_EQ(stats.mismatchedReleases, 0u);
    // The document keeps its own copy: values are still readable.
    std::pair<std::string, int> i{"count", 0};
    // By now the pooled buffer has been released, so a correct 7 shows that the parsed elements do
    // not point into it.
    EXPECT_EQ(cfg.GetXMLIntValue(cfg.Root(), i), RC_OK);
    EXPECT_EQ(i.second, 7);
}

}  // namespace
