// Log format, timed sections, properties and the debug switches.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "log/log.h"
#include "log/property.h"
#include "log/switches.h"
#include "log/timed_section.h"
#include "hosttrace.h"
#include "support/test_support.h"

namespace {

using vimora::CPropertyInterface;
using vimora::HasSetProperty;
using vimora_test::LogCapture;
using vimora_test::ScopedProperty;

void EmitTestLine() { VLOGI("value %d and %s", 42, "text"); }

TEST(Logging, PrefixNamesTheFunctionAndLine) {
    LogCapture log;
    EmitTestLine();
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, 4);
    EXPECT_EQ(lines[0].tag, "Vimora_001");
    // "[%-25s - %-4d] ": the name padded to 25, the line padded to 4.
    const std::regex re(R"(^\[EmitTestLine {13} - \d{2} {2}\] value 42 and text$)");
    EXPECT_TRUE(std::regex_match(lines[0].text, re)) << lines[0].text;
}

TEST(Logging, QuvioPrintForwardsUnchangedAndReturnsThePlatformResult) {
    LogCapture log;
    // "plain x" is 7 characters, hence the result checked next. Unlike VLOGI, this call adds no
    // function and line prefix, and the caller chooses tag and priority.
    const int r = Quvio_Print(6, "OtherTag", "plain %s", "x");
    EXPECT_EQ(r, 7);  // the platform's result: the length it wrote
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, 6);
    EXPECT_EQ(lines[0].tag, "OtherTag");
    EXPECT_EQ(lines[0].text, "plain x");
}

// The two readers follow different rules, so each value carries two expectations. HasSetProperty
// looks for a leading digit 1, so "10" and "1abc" count as set. The bool reader wants the whole
// value to be "1" or "true" in either case, so "10" reads false while "true" reads true without
// counting as set.
struct PropCase {
    const char* value;  // nullptr: absent
    bool hasSet;
    bool asBool;  // with default false
};

TEST(Properties, ReadersOverATableOfValues) {
    const PropCase cases[] = {
        {"1", true, true},       {"10", true, false}, {"1abc", true, false},   {"true", false, true},
        {"TRUE", false, true},   {"1 ", true, false}, {"truex", false, false}, {"0", false, false},
        {nullptr, false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? std::string("value '") + c.value + "'" : std::string("absent"));
        // Clears the previous value, so that the null case really tests an absent property.
        hostprop::Reset();
        if (c.value != nullptr) {
            hostprop::Set("vendor.test.prop", c.value);
        }
        LogCapture log;
        EXPECT_EQ(HasSetProperty("vendor.test.prop"), c.hasSet);
        // A set switch is logged at debug priority; nothing else is.
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), c.hasSet ? 1u : 0u);
        if (c.hasSet) {
            EXPECT_EQ(lines[0].priority, 3);
            // The text ends in "= 1!" whatever the value was, also for "10" or "1abc".
            EXPECT_EQ(vimora_test::MessageOf(lines[0].text), "vendor.test.prop = 1!");
        }
        // Starts as the opposite of the default, so a reader that never writes its output fails
        // the false cases.
        bool b = true;
        CPropertyInterface::GetPropertyVal("vendor.test.prop", b, false);
        EXPECT_EQ(b, c.asBool);
    }
    hostprop::Reset();
    bool b = false;
    CPropertyInterface::GetPropertyVal("vendor.test.absent", b, true);
    EXPECT_TRUE(b);  // absent keeps the default
    hostprop::Set("vendor.test.empty", "");
    CPropertyInterface::GetPropertyVal("vendor.test.empty", b, true);
    EXPECT_TRUE(b);  // empty keeps the default
    hostprop::Reset();
}

TEST(Properties, NumberAndStringReaders) {
    hostprop::Reset();
    int i = 0;
    float f = 0.0f;
    char s[vimora::kPropertyValueMax];
    // The property is not set yet, so all three readers must hand back their defaults.
    CPropertyInterface::GetPropertyVal("vendor.test.n", i, 7);
    CPropertyInterface::GetPropertyVal("vendor.test.n", f, 2.5f);
    CPropertyInterface::GetPropertyVal("vendor.test.n", s, "dflt");
    EXPECT_EQ(i, 7);
    EXPECT_EQ(f, 2.5f);
    EXPECT_STREQ(s, "dflt");
    // One value, three readings: the integer stops at the point and gives 12, the float stops at
    // the 'x' and gives 12.75, and the string is kept whole.
    hostprop::Set("vendor.test.n", "12.75xyz");
    CPropertyInterface::GetPropertyVal("vendor.test.n", i, 7);
    CPropertyInterface::GetPropertyVal("vendor.test.n", f, 2.5f);
    CPropertyInterface::GetPropertyVal("vendor.test.n", s, "dflt");
    EXPECT_EQ(i, 12);
    EXPECT_FLOAT_EQ(f, 12.75f);
    EXPECT_STREQ(s, "12.75xyz");
    // A value that is present but not a number does not fall back to the default 7.
    hostprop::Set("vendor.test.n", "abc");
    CPropertyInterface::GetPropertyVal("vendor.test.n", i, 7);
    EXPECT_EQ(i, 0);  // as atoi
    hostprop::Reset();
}

TEST(Switches, ReadOncePerInitialisationInRecordOrder) {
    hostprop::Reset();
    // Fetched once, before any initialisation in this test, and read after each one: the record
    // must stay at the same address and be refilled in place.
    const unsigned char* bytes = GetCommonInternalSwitch();
    // The position in this list is the byte position in the record, so reordering the record's
    // fields means reordering this list.
    const char* names[] = {"vendor.pmu.enable",
                           "vendor.pmu.with_trace",
                           "vendor.debug_log.enable",
                           "vendor.Vimora.dump.enable",
                           "vendor.Vimora.encrypt.disable",
                           "vendor.enable_gpu_profiling",
                           "vendor.opencl_build_from_source"};
    for (int k = 0; k < 7; ++k) {
        hostprop::Reset();
        // With a single property set per round, two swapped fields show up as two wrong bytes.
        hostprop::Set(names[k], "1");
        vimora::InitCommonInternalSwitch();
        for (int j = 0; j < 7; ++j) {
            EXPECT_EQ(bytes[j], j == k ? 1 : 0) << "property " << names[k] << " byte " << j;
        }
    }
    // A change after initialisation is seen only at the next one.
    hostprop::Reset();
    vimora::InitCommonInternalSwitch();
    hostprop::Set("vendor.Vimora.dump.enable", "1");
    EXPECT_FALSE(vimora::Switches().dumpEnable);
    vimora::InitCommonInternalSwitch();
    EXPECT_TRUE(vimora::Switches().dumpEnable);
    // "true" is no leading digit 1.
    hostprop::Set("vendor.Vimora.dump.enable", "true");
    vimora::InitCommonInternalSwitch();
    EXPECT_FALSE(vimora::Switches().dumpEnable);
    hostprop::Reset();
    // The switches outlive the test, so they are read again with no properties set to leave them
    // off for later tests.
    vimora::InitCommonInternalSwitch();
}

// A stage that can fail, measured as a timed section.
int MeasuredStage(bool fail) {
    VIMORA_TIMED_BEGIN(sec, "MeasuredStage");
    if (fail) {
        return -1;
    }
    VIMORA_TIMED_END(sec);
    return 0;
}

TEST(TimedSection, LinesAndTraceUnderEachSwitchCombination) {
    // The pmu switch governs the timing line; the trace events need both the trace switch and tag
    // 1. With tags 2 the tracer is set up but records nothing, while the timing line still
    // appears.
    const struct {
        bool pmu;
        bool trace;
        uint64_t tags;  // tags the tracer enables at setup
        bool fail;
        int timingLines;
        int traceBegins;
        int traceEnds;
    } cases[] = {
        {false, false, 1, false, 0, 0, 0}, {true, false, 1, false, 1, 0, 0}, {false, true, 1, false, 0, 1, 1},
        {true, true, 1, false, 1, 1, 1},   {true, true, 2, false, 1, 0, 0},  // tracer on, but not the always-on tag
        {true, true, 1, true, 0, 1, 0},                                      // early return: begin only
        {true, false, 1, true, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pmu " << c.pmu << " trace " << c.trace << " tags " << c.tags << " fail "
                                        << c.fail);
        hostprop::Reset();
        if (c.pmu) {
            hostprop::Set("vendor.pmu.enable", "1");
        }
        if (c.trace) {
            hostprop::Set("vendor.pmu.with_trace", "1");
        }
        // The switches are read and the tracer is reset before the stage runs, because the stage
        // goes by the switches as last initialised and the event counts must start from zero.
        vimora::InitCommonInternalSwitch();
        hosttrace::Reset(c.tags);
        LogCapture log;
        EXPECT_EQ(MeasuredStage(c.fail), c.fail ? -1 : 0);
        const auto timing = log.Find("[ALGOTIME]");
        ASSERT_EQ(static_cast<int>(timing.size()), c.timingLines);
        if (!timing.empty()) {
            EXPECT_EQ(timing[0].priority, 4);
            // The measured time changes from run to run, so just its shape is checked: two
            // decimals and a closing newline. The name's 13 letters and 12 spaces again fill the
            // 25 columns.
            const std::regex re(
                R"(^\[MeasuredStage {12} - \d+ *\] \[ALGOTIME\] {24}MeasuredStage cost: +\d+\.\d\d ms\n$)");
            EXPECT_TRUE(std::regex_match(timing[0].text, re)) << timing[0].text;
        }
        int begins = 0;
        int ends = 0;
        for (const auto& e : hosttrace::Events()) {
            if (e.phase == 'B') {
                ++begins;
                EXPECT_EQ(e.name, "MeasuredStage");
            } else {
                ++ends;
            }
        }
        EXPECT_EQ(begins, c.traceBegins);
        EXPECT_EQ(ends, c.traceEnds);
        // The tracer is set up only when the trace switch asks for it.
        EXPECT_EQ(hosttrace::SetupCount() > 0, c.trace);
    }
    hostprop::Reset();
    vimora::InitCommonInternalSwitch();
}

}  // namespace
