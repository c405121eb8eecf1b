// The tuning-file reader: tag search, day or night, key order, the plain and
// deciphering paths with their messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "camalloc.h"
#include "config/decrypt_file.h"
#include "config/tag_search.h"
#include "config/tuning_keys.h"
#include "config/tuning_reader.h"
#include "log/switches.h"
#include "support/temp_dir.h"
#include "support/test_support.h"
#include "vaultra_format.h"

namespace {

using vimora::CfgParams;
using vimora_test::LogCapture;
using vimora_test::Slurp;
using vimora_test::Spit;
using vimora_test::TempDir;

// Day keys in reading order with the field each fills (by offset: the
// record is packed, its floats unaligned).
struct KeyField {
    const char* key;
    size_t offset;
};
// The key stays a string while the field must be a bare member name, which offsetof needs.
#define VIMORA_KEY(name, field) \
    { name, offsetof(CfgParams, field) }
// The row order carries meaning: a read that stops at key i leaves row i and those after it
// untouched, and the counts given to ExpectFields rest on that. weightCSkin is row 5 and drWeightC
// row 13, counted from 0.
const KeyField kKeys[] = {
    VIMORA_KEY("weightL", ratioBright),
    VIMORA_KEY("weightC", ratioColor),
    VIMORA_KEY("weightLB", ratioBrightB),
    VIMORA_KEY("weightCB", ratioColorB),
    VIMORA_KEY("weightLSkin", ratioBrightSkin),
    VIMORA_KEY("weightCSkin", ratioColorSkin),
    VIMORA_KEY("maxFaceNum", maxFaceNum),
    VIMORA_KEY("minFaceSize", minFaceSize),
    VIMORA_KEY("isOpenDR", isOpenDR),
    VIMORA_KEY("drLowTh", drLowTh),
    VIMORA_KEY("drHighTh", drHighTh),
    VIMORA_KEY("drMinW", drMinW),
    VIMORA_KEY("drWeightL", drWeightL),
    VIMORA_KEY("drWeightC", drWeightC),
    VIMORA_KEY("addFaceToNetIn", isOpenAddFaceToNetIn),
};
#undef VIMORA_KEY
// Must equal the number of rows above, since the loops index kKeys by it; change both together
// when a key is added.
constexpr int kKeyCount = 15;

// Copies the bytes out, since reading through a float pointer to an unaligned field would be
// undefined behaviour. SetField writes the same way.
float Field(const CfgParams& p, int i) {
    float v;
    memcpy(&v, reinterpret_cast<const char*>(&p) + kKeys[i].offset, sizeof(v));
    return v;
}
void SetField(CfgParams& p, int i, float v) { memcpy(reinterpret_cast<char*>(&p) + kKeys[i].offset, &v, sizeof(v)); }

// Day key i holds i + 1.5, night key i holds 100 + i.
float DayValue(int i) { return static_cast<float>(i) + 1.5f; }
// Day values run from 1.5 to 15.5 and night values from 100 to 114, so neither set can be mistaken
// for the other or for the marker -7. Key 13 reads 14.5 by day and 113 by night.
float NightValue(int i) { return 100.0f + static_cast<float>(i); }

// A tuning text with every key, night keys first (order must not matter),
// inside enclosing elements; omit drops keys, threshold is the text of
// dayLuxIdxTh (null: none).
std::string TuningText(const char* threshold, const std::set<std::string>& omit = {},
                       const std::map<std::string, std::string>& raw = {}) {
    std::string t = "<?xml version=\"1.0\"?>\n<!-- tuning -->\n<cfg>\n<night>\n";
    for (int i = 0; i < kKeyCount; ++i) {
        const std::string k = std::string(kKeys[i].key) + "Night";
        // The omit set is matched against the full name, "Night" included, so a key can be dropped
        // from one set and kept in the other.
        if (!omit.count(k)) {
            t += "  <" + k + ">" + std::to_string(NightValue(i)) + "</" + k + ">\n";
        }
    }
    t += "</night>\n<day>\n";
    // Counts down, so the day keys stand in the reverse of their reading order and <weightLB>
    // comes before <weightL>. A search that took a prefix for the tag would return the wrong
    // value.
    for (int i = kKeyCount - 1; i >= 0; --i) {
        const std::string k = kKeys[i].key;
        // A raw entry replaces the whole element with the given text and wins over omit. It works
        // for day keys only.
        if (raw.count(k)) {
            t += "  " + raw.at(k) + "\n";
        } else if (!omit.count(k)) {
            t += "  <" + k + ">" + std::to_string(DayValue(i)) + "</" + k + ">\n";
        }
    }
    t += "</day>\n";
    if (threshold != nullptr) {
        t += "<dayLuxIdxTh>" + std::string(threshold) + "</dayLuxIdxTh>\n";
    }
    return t + "</cfg>\n";
}

// A record with a marker in every float, so untouched fields show.
CfgParams Marked(bool isLowLight = false) {
    CfgParams p;
    // Clears the bytes that no marker covers too, so two records can later be compared with
    // memcmp.
    memset(&p, 0, sizeof(p));
    p.isLowLight = isLowLight;
    for (int i = 0; i < kKeyCount; ++i) {
        SetField(p, i, -7.0f);
    }
    return p;
}

// Fields 0..count-1 of the set hold its values, the rest the marker.
void ExpectFields(const CfgParams& p, bool night, int count) {
    for (int i = 0; i < kKeyCount; ++i) {
        // With night set and a count of 13, fields 0 to 12 must hold 100 to 112, and fields 13 and
        // 14 must still hold -7.
        const float want = i < count ? (night ? NightValue(i) : DayValue(i)) : -7.0f;
        EXPECT_FLOAT_EQ(Field(p, i), want) << kKeys[i].key << (night ? "Night" : "");
    }
}

// Runs the reader on a plain file holding text.
TRetCode ReadPlain(const std::string& text, CfgParams& p, int luxIdx) {
    // The directory object lives until the read has returned. This goes straight to the plain
    // reader, so no decryption library or switch plays a part.
    TempDir dir;
    Spit(dir / "VimoraCfg.xml", text);
    return vimora::ReadXmlNormalMode((dir / "VimoraCfg.xml").c_str(), p, luxIdx, camalloc::Allocator());
}

TEST(TagSearch, FindsValuesByExactTag) {
    const char* text = "<a><weightLB>2</weightLB><weightL>1</weightL><x y=\"1\">3</x><e></e><open>5";
    const struct {
        const char* tag;
        bool found;
        const char* value;
    } cases[] = {
        {"weightL", true, "1"},                        // not the "<weightLB>" before it
        {"weightLB", true, "2"}, {"x", false, ""},     // an opening tag with an attribute is not the tag
        {"e", true, ""},                               // empty value
        {"weight", false, ""},   {"open", false, ""},  // no closing tag
        {"", false, ""},
    };
    for (const auto& c : cases) {
        // Zeroed for each case, because a miss must leave the buffer alone and is compared with an
        // empty string.
        char value[vimora::kTagValueSize] = {0};
        EXPECT_EQ(vimora::GetCharInString(text, value, c.tag), c.found) << c.tag;
        EXPECT_STREQ(value, c.value) << c.tag;
        // The span form finds the same text, silently.
        size_t begin = 0, end = 0;
        // Starts after the GetCharInString call, which logs on a miss, so that only FindTagValue
        // can fill this capture.
        LogCapture quiet;
        EXPECT_EQ(vimora::FindTagValue(text, c.tag, &begin, &end), c.found) << c.tag;
        if (c.found) {
            EXPECT_EQ(std::string(text + begin, end - begin), c.value) << c.tag;
        }
        EXPECT_TRUE(quiet.Lines().empty()) << c.tag;
    }
    // The capture covers two refusals: an opening tag whose closing tag is absent, and a null
    // text, which must be reported and not searched.
    LogCapture log;
    char value[vimora::kTagValueSize] = {0};
    EXPECT_FALSE(vimora::GetCharInString(text, value, "open"));
    EXPECT_TRUE(log.Contains("nullptr!"));
    EXPECT_FALSE(vimora::GetCharInString(nullptr, value, "a"));
    EXPECT_TRUE(log.Contains("nullptr! data = (nil), chRet = "));
}

// The reader's key table, which the tools and the desk print and check
// from, names the keys and fields of the table above, night keys as the
// day key and "Night".
TEST(TuningReader, KeyTableNamesEachKeyAndField) {
    // Stops the test on a size mismatch, since the loop below would otherwise index past the
    // library's table.
    ASSERT_EQ(std::size(vimora::kTuningKeys), static_cast<size_t>(kKeyCount));
    for (int i = 0; i < kKeyCount; ++i) {
        const vimora::TuningKey& k = vimora::kTuningKeys[i];
        EXPECT_STREQ(k.day, kKeys[i].key);
        EXPECT_EQ(std::string(k.night), std::string(k.day) + "Night");
        EXPECT_EQ(k.offset, kKeys[i].offset) << k.day;
    }
}

TEST(TagSearch, ValueAndTagLengthLimits) {
    LogCapture log;
    char value[vimora::kTagValueSize] = {0};
    // 2047 characters is the longest value accepted. One more is refused outright instead of being
    // cut short.
    const std::string longest = "<v>" + std::string(2047, '7') + "</v>";
    EXPECT_TRUE(vimora::GetCharInString(longest.c_str(), value, "v"));
    EXPECT_EQ(strlen(value), 2047u);

    // Wipes the 2047 digits of the successful call, so the check on the first byte shows that the
    // refused copy left nothing behind.
    memset(value, 0, sizeof(value));
    const std::string tooLong = "<v>" + std::string(2048, '7') + "</v>";
    EXPECT_FALSE(vimora::GetCharInString(tooLong.c_str(), value, "v"));
    EXPECT_TRUE(log.Contains("memcpy_s run failed!"));
    EXPECT_EQ(value[0], '\0');

    // The tag has a length limit of its own, reported by a different message from the one for a
    // value that is too long.
    const std::string hugeTag(3000, 't');
    EXPECT_FALSE(vimora::GetCharInString("<t>1</t>", value, hugeTag.c_str()));
    EXPECT_TRUE(log.Contains("strncpy_s run failed!"));
}

// As with atof, leading blanks are skipped and conversion stops at the first character that does
// not fit, so " 12abc" gives 12. A value with no number in it gives 0 and still counts as found;
// only a missing tag returns false.
TEST(TagSearch, ReadOneFloatConvertsAsAtof) {
    const struct {
        const char* text;
        bool found;
        float value;
    } cases[] = {
        {"<k>0.25</k>", true, 0.25f},   {"<k> 12abc</k>", true, 12.0f}, {"<k>abc</k>", true, 0.0f},
        {"<k>-3e2</k>", true, -300.0f}, {"<kk>1</kk>", false, 42.0f},
    };
    for (const auto& c : cases) {
        // No text in the table converts to 42, so seeing it afterwards proves that a missing tag
        // leaves the caller's value alone.
        float v = 42.0f;
        EXPECT_EQ(vimora::ReadOneFloat(c.text, "k", v), c.found) << c.text;
        EXPECT_FLOAT_EQ(v, c.value) << c.text;
    }
    LogCapture log;
    float v = 0;
    EXPECT_FALSE(vimora::ReadOneFloat(nullptr, "k", v));
    EXPECT_TRUE(log.Contains("nullptr! data = (nil), chTag = "));
}

// Night is chosen when the threshold is at or below the lux index: 300 against 300 is night, 301
// against 300 is day. Every comparison with a NaN is false, so "nan" falls to day, while "dark"
// converts to 0 and 0 against 0 is night.
TEST(TuningReader, ThresholdChoosesDayOrNight) {
    const struct {
        const char* what;
        const char* threshold;
        int luxIdx;
        bool startLowLight;
        bool night;
    } cases[] = {
        {"threshold equal to the lux index: night", "300", 300, false, true},
        {"threshold one above: day", "301", 300, false, false},
        {"day leaves isLowLight as it was", "301", 300, true, false},
        {"threshold below: night", "-5", -4, false, true},
        {"threshold that is not a number: day", "nan", 300, false, false},
        {"text that does not parse counts as 0", "dark", 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CfgParams p = Marked(c.startLowLight);
        ASSERT_EQ(ReadPlain(TuningText(c.threshold), p, c.luxIdx), RC_OK);
        // Night sets the flag, but day does not clear it, so a caller who reuses a record keeps an
        // earlier true.
        EXPECT_EQ(p.isLowLight, c.night || c.startLowLight);
        ExpectFields(p, c.night, kKeyCount);
    }
}

TEST(TuningReader, FirstMissingKeyStopsTheRead) {
    // Only the night set lacks a key. The day read at lux index 299 must succeed all the same,
    // because the set that is not chosen is not checked.
    const std::string text = TuningText("300", {"drWeightCNight"});
    CfgParams day = Marked();
    EXPECT_EQ(ReadPlain(text, day, 299), RC_OK);
    ExpectFields(day, false, kKeyCount);

    CfgParams night = Marked();
    LogCapture log;
    EXPECT_EQ(ReadPlain(text, night, 300), RC_Error);
    ExpectFields(night, true, 13);  // drWeightC is key 13: it and the rest keep their values
    // The flag is set even though the read failed, so after an error the record may be partly
    // filled and already marked as low light.
    EXPECT_TRUE(night.isLowLight);
    // The failure is reported at two levels, innermost first: ReadOneFloat logs that the search
    // failed, then ReadXmlNormalMode logs that ReadOneFloat failed.
    const int first = log.IndexOf("GetCharInString run failed!");
    const int second = log.IndexOf("ReadOneFloat run failed!");
    // These must stop the test, as an index of -1 would be used on the vector of lines below.
    ASSERT_GE(first, 0);
    ASSERT_GT(second, first);
    const auto lines = log.Lines();
    EXPECT_EQ(vimora_test::FunctionOf(lines[first].text), "ReadOneFloat");
    EXPECT_EQ(vimora_test::FunctionOf(lines[second].text), "ReadXmlNormalMode");
    EXPECT_EQ(lines[second].priority, 6);
    // The log does not name the missing key; the number of filled fields is what tells where the
    // read stopped.
    EXPECT_FALSE(log.Contains("drWeightCNight"));
}

TEST(TuningReader, PlainFileFailures) {
    // The tag search wants "<weightL>" exactly, so an attribute makes the key count as missing.
    // Its case uses threshold 1000 with lux index 0 to choose the day set, where this element
    // stands.
    const std::string attr = "<weightL mode=\"x\">0.5</weightL>";
    // Each case must return an error and leave no buffer behind. The binary text is given with its
    // length because it starts with a zero byte, which would end a C string at once. The 200-byte
    // cut falls inside the value of weightCBNight, after "103", and so also loses the threshold,
    // which stands at the end of the text.
    const struct {
        const char* what;
        std::string text;  // empty: the file is missing
        const zla_algo_mem_allocator_t* allocator;
        size_t failAllocation;
        std::string message;
    } cases[] = {
        {"missing file", "", camalloc::Allocator(), 0, "fopen "},
        {"empty file", std::string("\0", 0), camalloc::Allocator(), 0, "GetFileSize failed! File path "},
        {"no allocator", TuningText("1"), nullptr, 0, "Error! malloc failed, data=(nil)"},
        {"allocation fails", TuningText("1"), camalloc::Allocator(), 1, "Error! malloc failed, data=(nil)"},
        {"no threshold", TuningText(nullptr), camalloc::Allocator(), 0, "ReadOneFloat run failed!"},
        {"value in an element with an attribute", TuningText("1000", {}, {{"weightL", attr}}), camalloc::Allocator(), 0,
         "ReadOneFloat run failed!"},
        {"binary", std::string("\x00\xff<weightL>\x01\x02", 14), camalloc::Allocator(), 0, "ReadOneFloat run failed!"},
        {"truncated in the middle of a value", TuningText("1").substr(0, 200), camalloc::Allocator(), 0,
         "ReadOneFloat run failed!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "VimoraCfg.xml";
        // The missing and the empty file both have an empty text, so the case's name tells them
        // apart. Renaming "empty file" would turn it into a second missing file.
        if (!c.text.empty() || std::string(c.what) == "empty file") {
            Spit(path, c.text);
        }
        camalloc::ResetStats();
        // 1 makes the first allocation after the reset fail, and 0 lets all succeed.
        camalloc::FailNthAllocation(c.failAllocation);
        CfgParams p = Marked();
        LogCapture log;
        EXPECT_EQ(vimora::ReadXmlNormalMode(path.c_str(), p, 0, c.allocator), RC_Error);
        // Switched off again before the checks, so that an armed failure cannot reach a later case
        // or test.
        camalloc::FailNthAllocation(0);
        EXPECT_TRUE(log.Contains(c.message)) << c.message;
        EXPECT_EQ(camalloc::GetStats().liveBuffers, 0u);
    }
}

// The whole file is read into a single buffer, which goes back to the same allocator before the
// call returns: one allocation, one release and no mismatch.
TEST(TuningReader, NormalModeBufferComesFromTheCallersPool) {
    camalloc::ResetStats();
    CfgParams p = Marked();
    ASSERT_EQ(ReadPlain(TuningText("1"), p, 0), RC_OK);
    const auto stats = camalloc::GetStats();
    EXPECT_EQ(stats.allocations, 1u);
    EXPECT_EQ(stats.releases, 1u);
    EXPECT_EQ(stats.mismatchedReleases, 0u);
}

// --- deciphering ---------------------------------------------------------------

std::string SealTool() {
    return vimora_test::ToolCommand(vimora_test::BuildDir() + "/tools/vaultra_seal/vaultra_seal");
}
std::string BuildKey() { return vimora_test::BuildDir() + "/device/vaultra.key"; }
std::string FakeLibrary() { return vimora_test::BuildDir() + "/tests/config/libfake_vaultra.so"; }

// Enciphers plain into out with the tool and the given key.
void Seal(const std::string& key, const std::string& plain, const std::string& out) {
    // The plain text stays beside the output under its own name, so the file that a test reads
    // holds only the enciphered bytes.
    const std::string in = out + ".plain";
    Spit(in, plain);
    const std::string cmd = SealTool() + " seal '" + key + "' '" + in + "' '" + out + "'";
    // A fatal assertion leaves only this function. The calling test goes on, and its own checks
    // then run on a file that may not exist.
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

// Gives each test the build's key through the environment, a freshly read switch and a directory
// of its own. Read goes to the entry point that takes the library's path, so a test can swap in an
// absent, unsuitable or misbehaving library.
class Deciphering : public ::testing::Test {
protected:
    void SetUp() override {
        // The build tree's key, as a device would hold its own.
        mKey = BuildKey();
        setenv("VAULTRA_KEY_FILE", mKey.c_str(), 1);
        vimora::InitCommonInternalSwitch();  // encryptDisable off
    }
    // The environment belongs to the whole process, so a key path changed by a test would
    // otherwise outlive it.
    void TearDown() override { setenv("VAULTRA_KEY_FILE", mKey.c_str(), 1); }

    TRetCode Read(const std::string& path, CfgParams& p, int luxIdx, const char* lib = VIMORA_DECRYPT_LIB) {
        return vimora::ReadXmlWithLibrary(path.c_str(), p, luxIdx, camalloc::Allocator(), lib);
    }

    std::string mKey;
    // GoogleTest builds a new fixture object for each test, so files written here are not shared
    // between tests.
    TempDir mDir;
};

// A library that cannot be loaded is not fatal: the reader warns and reads the same path as plain
// text, and the caller sees success.
TEST_F(Deciphering, LibraryAbsentFallsBackToThePlainFile) {
    Spit(mDir / "VimoraCfg.xml", TuningText("300"));
    CfgParams p = Marked();
    LogCapture log;
    EXPECT_EQ(Read(mDir / "VimoraCfg.xml", p, 0, "/nonexistent/libVaultra.so"), RC_OK);
    ExpectFields(p, false, kKeyCount);
    EXPECT_TRUE(log.Contains("Fatal Error: load /nonexistent/libVaultra.so Failed, "));
    const int warn = log.IndexOf("DoDecryptFile run failed!");
    ASSERT_GE(warn, 0);
    EXPECT_EQ(log.Lines()[warn].priority, 5);
    // The search starts at the warning, so success must be logged after it.
    const int ok = log.IndexOf("ReadXmlNormalMode run succeed!", warn);
    ASSERT_GT(ok, warn);
    EXPECT_EQ(log.Lines()[ok].priority, 5);
}

TEST_F(Deciphering, LibraryWithoutTheEntryFallsBack) {
    Spit(mDir / "VimoraCfg.xml", TuningText("300"));
    CfgParams p = Marked();
    LogCapture log;
    // The maths library loads but exports no DecryptFile, which moves the failure from loading to
    // the symbol lookup.
    EXPECT_EQ(Read(mDir / "VimoraCfg.xml", p, 0, "libm.so.6"), RC_OK);
    EXPECT_TRUE(log.Contains("failed to load sym DecryptFile : "));
    EXPECT_TRUE(log.Contains("ReadXmlNormalMode run succeed!"));
}

TEST_F(Deciphering, EncipheredFileIsRead) {
    Seal(mKey, TuningText("300"), mDir / "VimoraCfg.xml");
    ASSERT_EQ(Slurp(mDir / "VimoraCfg.xml").find("weightL"), std::string::npos);  // really enciphered
    CfgParams p = Marked();
    LogCapture log;
    EXPECT_EQ(Read(mDir / "VimoraCfg.xml", p, 300), RC_OK);
    ExpectFields(p, true, kKeyCount);
    EXPECT_TRUE(log.Contains("DoDecryptFile succeed!"));
    // Once deciphering works, the plain reader must not be tried.
    EXPECT_FALSE(log.Contains("try ReadXml in normal mode!"));
}

// When deciphering fails, the reader tries the same file as plain text. Its bytes are still
// enciphered, so no tag is found and the caller gets the error from the second attempt.
TEST_F(Deciphering, WrongKeyOrTamperedFileFailsThenThePlainReadFails) {
    const std::string otherKey = mDir / "other.key";
    ASSERT_EQ(system((SealTool() + " genkey '" + otherKey + "'").c_str()), 0);
    const std::string file = mDir / "VimoraCfg.xml";
    const struct {
        const char* what;
        bool tamper;
        std::string key;
    } cases[] = {
        {"wrong key", false, otherKey},
        {"tampered file", true, mKey},
        {"no key file", false, mDir / "missing.key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Sealed again for each case, always with the right key, because the tampered case
        // overwrites the file.
        Seal(mKey, TuningText("300"), file);
        if (c.tamper) {
            std::string bytes = Slurp(file);
            // A single flipped bit in the middle must be enough for the file to be refused.
            bytes[bytes.size() / 2] ^= 0x01;
            Spit(file, bytes);
        }
        setenv("VAULTRA_KEY_FILE", c.key.c_str(), 1);
        CfgParams p = Marked();
        LogCapture log;
        EXPECT_EQ(Read(file, p, 300), RC_Error);
        // A count of 0 means that every field still holds the marker, so no half-deciphered value
        // reached the record.
        ExpectFields(p, true, 0);
        // Each search starts from the previous hit, which ties the four messages to one order:
        // deciphering failed, warning, plain attempt, final failure.
        const int failed = log.IndexOf("DecryptFile " + file + " Failed!,");
        const int warn = log.IndexOf("DoDecryptFile run failed!", failed);
        const int plain = log.IndexOf("try ReadXml in normal mode!", warn);
        const int fatal = log.IndexOf("ReadXmlNormalMode run failed!", plain);
        EXPECT_GE(failed, 0);
        EXPECT_GT(warn, failed);
        EXPECT_GT(plain, warn);
        EXPECT_GT(fatal, plain);
        EXPECT_FALSE(log.Contains("ReadXmlNormalMode run succeed!"));
    }
}

// The decryption stand-in sizes its read from the file: an enciphered file
// of exactly its limit still opens, one byte more does not.
TEST_F(Deciphering, EncipheredFileUpToTheSizeLimitOpens) {
    const std::string file = mDir / "VimoraCfg.xml";
    const std::string text = TuningText("300");
    // Enciphering keeps the text's length and adds only the header and the MAC, so this is the
    // longest plain text whose sealed file is exactly at the limit. The size check below confirms
    // the sum.
    const size_t fitting = vaultra::kMaxFileSize - vaultra::kHeaderSize - vaultra::kMacSize;
    const struct {
        size_t plainBytes;
        TRetCode expect;
    } cases[] = {{fitting, RC_OK}, {fitting + 1, RC_Error}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plainBytes);
        // Pads with blanks after the closing </cfg>, where they change the size but no value the
        // tag search finds.
        Seal(mKey, text + std::string(c.plainBytes - text.size(), ' '), file);
        ASSERT_EQ(Slurp(file).size(), c.plainBytes + vaultra::kHeaderSize + vaultra::kMacSize);
        CfgParams p = Marked();
        LogCapture log;
        EXPECT_EQ(Read(file, p, 300), c.expect);
        // Both messages are compared with the expected result, so each case proves that one is
        // present and the other absent.
        EXPECT_EQ(log.Contains("DoDecryptFile succeed!"), c.expect == RC_OK);
        EXPECT_EQ(log.Contains("DecryptFile " + file + " Failed!,"), c.expect != RC_OK);
        ExpectFields(p, true, c.expect == RC_OK ? kKeyCount : 0);
    }
}

TEST_F(Deciphering, DecipheredTextLackingAKeyFailsWithoutFallback) {
    // The plain file beside it would be readable; the deciphered text decides.
    Seal(mKey, TuningText("300", {"weightCSkin"}), mDir / "VimoraCfg.xml");
    CfgParams p = Marked();
    LogCapture log;
    EXPECT_EQ(Read(mDir / "VimoraCfg.xml", p, 0), RC_Error);
    // weightCSkin is key 5, so the five day fields before it are filled and the rest keep the
    // marker. Fallback is for failed deciphering only, not for a text that lacks a key.
    ExpectFields(p, false, 5);
    EXPECT_TRUE(log.Contains("ReadOneFloat run failed!"));
    EXPECT_FALSE(log.Contains("try ReadXml in normal mode!"));
}

TEST_F(Deciphering, EncryptDisableReadsPlainly) {
    vimora_test::ScopedProperty prop("vendor.Vimora.encrypt.disable", "1");
    // The switch takes the property's value when this runs, so the call must follow the property's
    // setting.
    vimora::InitCommonInternalSwitch();
    Seal(mKey, TuningText("300"), mDir / "enc.xml");
    Spit(mDir / "plain.xml", TuningText("300"));
    CfgParams p = Marked();
    LogCapture log;
    EXPECT_EQ(Read(mDir / "plain.xml", p, 0), RC_OK);
    EXPECT_EQ(Read(mDir / "enc.xml", p, 0), RC_Error);
    EXPECT_TRUE(log.Contains("ReadXmlNormalMode run failed!"));
    // With the switch on, deciphering is not even attempted, so the enciphered file fails as
    // unreadable plain text.
    EXPECT_FALSE(log.Contains("DoDecryptFile"));
}

TEST_F(Deciphering, TextIsTrustedOnlyUpToTheReportedSize) {
    const std::string lib = FakeLibrary();
    const std::string text = TuningText("300");
    setenv("FAKE_VAULTRA_TEXT", text.c_str(), 1);
    // In the "short" case the size ends just before the day key weightLB. weightL and the
    // threshold come after that point in the text, so the read fails before it fills a field.
    const struct {
        const char* mode;
        std::string size;
        TRetCode expect;
        int fields;
    } cases[] = {
        // No terminator after the reported bytes: the reader adds its own.
        {"exact", "", RC_OK, kKeyCount},
        // Keys beyond the reported size are not seen.
        {"short", std::to_string(text.find("<weightLB>")), RC_Error, 0},
        {"null", "", RC_Error, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        setenv("FAKE_VAULTRA_MODE", c.mode, 1);
        setenv("FAKE_VAULTRA_SIZE", c.size.c_str(), 1);
        CfgParams p = Marked();
        LogCapture log;
        EXPECT_EQ(Read(mDir / "unused.xml", p, 0, lib.c_str()), c.expect);
        // Fields are compared only after a full read; the failing cases are judged by their return
        // code and the absence of a fallback.
        if (c.fields == kKeyCount) {
            ExpectFields(p, false, kKeyCount);
        }
        // A success without a text, or with a cut one, still counts as deciphered, so the plain
        // file is not tried.
        EXPECT_FALSE(log.Contains("try ReadXml in normal mode!"));
    }
    // Runs the null case again to check its message: the null text gets as far as the tag search,
    // which reports it and refuses.
    LogCapture log;
    setenv("FAKE_VAULTRA_MODE", "null", 1);
    CfgParams p = Marked();
    EXPECT_EQ(Read(mDir / "unused.xml", p, 0, lib.c_str()), RC_Error);
    EXPECT_TRUE(log.Contains("nullptr! data = (nil), chTag = "));
}

TEST_F(Deciphering, BuildsEncipheredTuningFileMatchesThePlainOne) {
    const std::string data = vimora_test::DataDir();
    CfgParams fromPlain = Marked();
    CfgParams fromSealed = Marked();
    // The first read must skip deciphering, as it opens the plain file; the property is then
    // removed and the switch read again, so the second read goes through the real library.
    vimora_test::ScopedProperty prop("vendor.Vimora.encrypt.disable", "1");
    vimora::InitCommonInternalSwitch();
    ASSERT_EQ(vimora::ReadXml((data + "/VimoraCfg.xml").c_str(), fromPlain, 0, camalloc::Allocator()), RC_OK);
    hostprop::Unset("vendor.Vimora.encrypt.disable");
    vimora::InitCommonInternalSwitch();
    LogCapture log;
    ASSERT_EQ(vimora::ReadXml((data + "/VimoraCfg.xml.enc").c_str(), fromSealed, 0, camalloc::Allocator()), RC_OK);
    EXPECT_TRUE(log.Contains("DoDecryptFile succeed!"));
    // Compares every byte, not only the keyed floats. This works because both records started from
    // the same cleared and marked state and were read with the same lux index.
    EXPECT_EQ(memcmp(&fromPlain, &fromSealed, sizeof(CfgParams)), 0);
    // Copies: the packed fields may not be bound to references.
    const float maxFaceNum = fromPlain.maxFaceNum;
    const float minFaceSize = fromPlain.minFaceSize;
    const float ratioBright = fromPlain.ratioBright;
    EXPECT_FLOAT_EQ(maxFaceNum, 3.0f);
    EXPECT_FLOAT_EQ(minFaceSize, 160.0f);
    EXPECT_LE(ratioBright, 1.0f);
}

}  // namespace
