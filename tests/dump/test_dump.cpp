// The dump facility: sessions, file names, raw and image dumps.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "diag/dump.h"
#include "log/switches.h"
#include "support/dump_session_lock.h"
#include "support/temp_dir.h"
#include "support/test_support.h"
#include "vimora_build_paths.h"

#if defined(__SANITIZE_ADDRESS__)
// A failed allocation returns null under AddressSanitizer too, as the
// library's nothrow allocations expect (the sanitizer aborts by default).
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

using vimora::CDump;
using vimora::STImgBuffer;
using vimora_test::LogCapture;
using vimora_test::ScopedProperty;
using vimora_test::Slurp;
using vimora_test::TempDir;

// A facility of its own with the dump root and session file in a test directory.
class TestDump : public CDump {
public:
    // The root goes to the base class exactly as given, trailing slash included, because a session
    // path is the root followed directly by the session name and a slash.
    TestDump(const std::string& root, const std::string& sessionFile) : CDump(root.c_str(), sessionFile.c_str()) {}
};

// Caps this process's address space at its present size plus `headroom`
// bytes, so that a larger allocation fails.
bool LimitAddressSpace(unsigned long long headroom) {
    // The first number in statm is the total size of the process's address space in pages, the
    // same quantity that RLIMIT_AS limits.
    FILE* f = fopen("/proc/self/statm", "r");
    if (f == nullptr) {
        return false;
    }
    unsigned long long pages = 0;
    const bool read = fscanf(f, "%llu", &pages) == 1;
    fclose(f);
    if (!read) {
        return false;
    }
    // With 50,000 pages of 4096 bytes in use and a headroom of 1 GiB, the limit is 204,800,000 +
    // 1,073,741,824 = 1,278,541,824 bytes.
    const unsigned long long limit = pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + headroom;
    // Both the soft and the hard limit are lowered, and an unprivileged process can't raise a hard
    // limit again. That is why the callers run this only in a child process, never in the test
    // process itself.
    const struct rlimit rl = {limit, limit};
    return setrlimit(RLIMIT_AS, &rl) == 0;
}

// Whether a limit set by LimitAddressSpace is in force: a child process
// limits itself and maps twice the headroom. qemu-user accepts the limit
// but does not apply it to the emulated program.
bool AddressSpaceLimitHolds(unsigned long long headroom) {
    // The child reports through its exit code: 0 if the oversized mapping failed as it should, 1
    // if it went through, 2 if the limit could not be set.
    const pid_t child = fork();
    if (child == 0) {
        if (!LimitAddressSpace(headroom)) {
            _exit(2);
        }
        const size_t size = static_cast<size_t>(2 * headroom);
        // PROT_NONE with MAP_NORESERVE asks for address space only and commits no memory, so it
        // takes no real memory to try a mapping this large.
        void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        _exit(p == MAP_FAILED ? 0 : 1);
    }
    int status = 0;
    // A failed fork gives -1 and so counts as "does not hold", as does a child that ended by a
    // signal or with a code other than 0.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// True for files and directories alike. Any failure of stat counts as absent, including a path
// whose parent is missing.
bool Exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// Names come in the order readdir gives them, which is not sorted. A directory that can't be
// opened gives an empty list, just like one with nothing in it.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
                out.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    return out;
}

// Switches the dump switch on as an initialisation would.
struct DumpSwitchOn {
    // Members are initialised before the constructor body runs, so the property is already set
    // when InitCommonInternalSwitch looks at the switches. It also stays set for as long as this
    // object lives, so tests keep one for their whole scope.
    ScopedProperty prop{"vendor.Vimora.dump.enable", "1"};
    DumpSwitchOn() { vimora::InitCommonInternalSwitch(); }
};

TEST(Dump, UserBuildsNeverStartASession) {
    DumpSwitchOn on;
    const struct {
        const char* userType;
        bool expectSession;
    } cases[] = {{"6", false}, {"1", false}, {"0", true}, {"3", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userType);
        // Each user type gets a new directory, so files from an earlier case can't satisfy or
        // spoil the existence checks below.
        TempDir dir;
        // Set before the facility is constructed, so the user type is in place whether it is
        // looked up in the constructor or in ResetDumpSession.
        ScopedProperty user("ro.logsystem.usertype", c.userType);
        TestDump dump(dir / "img/", dir / "ImgSavePath.txt");
        dump.ResetDumpSession();
        EXPECT_EQ(dump.DumpEnabled(), c.expectSession);
        // A refused session must leave no trace: neither the root directory nor the session file
        // may appear, even though the dump switch is on.
        EXPECT_EQ(Exists(dir / "img"), c.expectSession);
        EXPECT_EQ(Exists(dir / "ImgSavePath.txt"), c.expectSession);
    }
}

TEST(Dump, SwitchOffMakesNoSessionAndNoFiles) {
    vimora::InitCommonInternalSwitch();  // no property set: off
    TempDir dir;
    TestDump dump(dir / "img/", dir / "ImgSavePath.txt");
    dump.ResetDumpSession();
    const char data[4] = {1, 2, 3, 4};
    dump.DumpRawData("a.raw", data, 4, false);
    EXPECT_FALSE(dump.DumpEnabled());
    // The whole test directory is still empty, so neither ResetDumpSession nor the dump call
    // created the root, the session file or a.raw.
    EXPECT_TRUE(Entries(dir.Path()).empty());
}

TEST(Dump, SessionDirectoryNameAndSessionFile) {
    DumpSwitchOn on;
    TempDir dir;
    TestDump dump(dir / "img/", dir / "ImgSavePath.txt");
    LogCapture log;
    dump.ResetDumpSession();
    ASSERT_TRUE(dump.DumpEnabled());

    const auto sessions = Entries(dir / "img");
    // An ASSERT, since sessions[0] is used right after and would be out of range on an empty list.
    ASSERT_EQ(sessions.size(), 1u);
    std::smatch m;
    // "%06d" of a 20-bit value: six digits, or seven above 999999.
    const std::regex name("(\\d{4})(\\d{2})(\\d{2})_(\\d{2})(\\d{2})(\\d{2})_(\\d{6,7})");
    // The match results point into sessions[0] rather than holding copies, so that string has to
    // outlive m.
    ASSERT_TRUE(std::regex_match(sessions[0], m, name)) << sessions[0];
    const int month = std::stoi(m[2]);
    // The C struct tm counts months from 0, so a name built without adding 1 would show 00 in
    // January.
    EXPECT_GE(month, 1);
    EXPECT_LE(month, 12);
    EXPECT_LE(std::stoi(m[7]), 1048575);  // low 20 bits of the milliseconds

    const std::string session = dir / "img/" + sessions[0] + "/";
    EXPECT_EQ(Slurp(dir / "ImgSavePath.txt"), session);  // no line end
    EXPECT_EQ(dump.SessionDir(), session);
    // The logged length counts the whole path, including the slash at its end.
    EXPECT_TRUE(log.Contains("current dump prefix: " + session + " len: " + std::to_string(session.size())));
}

// Processes that start their sessions at the same moment, each holding the
// dump-session lock, get a directory each: the session name alone only
// tells milliseconds apart.
TEST(Dump, ProcessesStartingTogetherUnderTheLockGetTheirOwnSessions) {
    DumpSwitchOn on;
    TempDir dir;
    const std::string root = dir / "img/";
    // The root is made before any fork, because each child passes it to the lock before its own
    // ResetDumpSession could create it.
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    constexpr int kProcesses = 6;
    constexpr size_t kRecord = 256;
    // Two pipes: `go` is the starting gate the children wait at, and `out` carries their session
    // names back to the parent.
    int go[2], out[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(out), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child must drop its own copy of the write end. The read below sees end of file
            // only when no process holds go[1] any more, so a child keeping it would wait forever.
            close(go[1]);
            char c;
            (void)!read(go[0], &c, 1);  // end of file once the parent lets all go
            // Fixed-size, zero-filled records keep the pipe easy to split. 256 bytes is below the
            // 512 that POSIX guarantees for PIPE_BUF, so writes from different children never mix.
            char record[kRecord] = {};
            {
                // Held from before the session is named until its directory exists. Being declared
                // before `dump`, the lock is also released after `dump` is destroyed.
                const vimora_host::DumpSessionLock lock(root.c_str());
                TestDump dump(root, dir / "ImgSavePath.txt");
                dump.ResetDumpSession();
                // Copies at most 255 characters, so the last byte of the record stays zero and
                // ends the string.
                strncpy(record, dump.SessionDir().c_str(), kRecord - 1);
            }
            // _exit keeps the child from running on into the parent's part of the test, and from
            // running the destructors of `on` and `dir`, which the parent still uses.
            _exit(write(out[1], record, kRecord) == static_cast<ssize_t>(kRecord) ? 0 : 1);
        }
        children.push_back(pid);
    }
    close(go[0]);
    // Closing the last write end of the gate releases all waiting children at once.
    close(go[1]);
    // Without this the read loop below would never end, as the parent itself would still count as
    // a writer of the pipe.
    close(out[1]);
    std::vector<std::string> sessions;
    char record[kRecord];
    // Runs until the last child has exited and so closed its write end; a child that failed to
    // write simply leaves a record out, which the count below reveals.
    while (read(out[0], record, kRecord) == static_cast<ssize_t>(kRecord)) {
        sessions.emplace_back(record);
    }
    close(out[0]);
    for (const pid_t pid : children) {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(sessions.size(), static_cast<size_t>(kProcesses));
    // std::unique only drops equal neighbours, so the names must be sorted first. If it returns
    // the end of the range, there were no duplicates.
    std::sort(sessions.begin(), sessions.end());
    EXPECT_EQ(std::unique(sessions.begin(), sessions.end()), sessions.end()) << "two processes shared a session";
    EXPECT_EQ(Entries(root).size(), static_cast<size_t>(kProcesses));
}

// The size goes between the stem and the extension, which starts at the last dot: "a.b.raw"
// becomes "a.b" + "_WH#1x2_stride#3" + ".raw". A name without a dot gets ".yuv".
TEST(Dump, NormalizedNames) {
    const struct {
        const char* in;
        int w, h, s;
        // Counts the terminator too: a size of 10 cuts "mask_WH#4x2_stride#4.yuv" to the nine
        // characters "mask_WH#4".
        size_t outSize;
        std::string expect;
    } cases[] = {
        {"histF.dat", 768, 1, 768, 128, "histF_WH#768x1_stride#768.dat"},
        {"mask", 4, 2, 4, 128, "mask_WH#4x2_stride#4.yuv"},
        {"a.b.raw", 1, 2, 3, 128, "a.b_WH#1x2_stride#3.raw"},
        {"mask", 4, 2, 4, 10, "mask_WH#4"},
        {"", 1, 1, 1, 128, "_WH#1x1_stride#1.yuv"},
    };
    for (const auto& c : cases) {
        char out[256];
        // The buffer holds no zero byte beforehand, so the terminator that ends std::string(out)
        // must have been written by the call.
        memset(out, 'x', sizeof(out));
        CDump::NormalizeFileName(c.in, out, c.outSize, c.w, c.h, c.s);
        EXPECT_EQ(std::string(out), c.expect) << c.in;
    }
    // At most 127 characters, whatever the buffer.
    const std::string longName(200, 'n');
    char out[256];
    // The full result would be over 200 characters and the buffer holds 256, so the 127 comes from
    // the function's own limit.
    CDump::NormalizeFileName((longName + ".dat").c_str(), out, sizeof(out), 1, 1, 1);
    EXPECT_EQ(strlen(out), 127u);
}

TEST(Dump, RawDumpsWriteTheBytesUnderNormalizedNames) {
    DumpSwitchOn on;
    TempDir dir;
    TestDump dump(dir / "img/", dir / "ImgSavePath.txt");
    dump.ResetDumpSession();
    const std::string session = dump.SessionDir();
    ASSERT_FALSE(session.empty());

    std::vector<uint16_t> hist(768);
    for (size_t i = 0; i < hist.size(); ++i) {
        hist[i] = static_cast<uint16_t>(i * 7);
    }
    // The numbers are width, height, stride and bytes per element. The size written is height *
    // stride * bytes, here 768 * 1 * 2.0 = 1536.
    dump.DumpRawData("histF.dat", hist.data(), 1, 768, 1, 2.0f, false);
    const std::string histFile = Slurp(session + "histF_WH#1x768_stride#1.dat");
    ASSERT_EQ(histFile.size(), 1536u);
    EXPECT_EQ(memcmp(histFile.data(), hist.data(), 1536), 0);

    const uint8_t mask[8] = {0, 255, 1, 2, 3, 4, 5, 6};
    dump.DumpRawData("mask", mask, 4, 2, 4, 1.0f, false);
    // The last argument chooses appending. The first call writes 4 * 2 = 8 bytes and this one adds
    // the same 8, so the file below holds 16.
    dump.DumpRawData("mask", mask, 4, 2, 4, 1.0f, true);
    EXPECT_EQ(Slurp(session + "mask_WH#4x2_stride#4.yuv"), std::string(reinterpret_cast<const char*>(mask), 8) +
                                                               std::string(reinterpret_cast<const char*>(mask), 8));

    // The overload that takes a plain byte count keeps the file name as it is, with no size added.
    dump.DumpRawData("plain.bin", "xyz", 3, false);
    EXPECT_EQ(Slurp(session + "plain.bin"), "xyz");
}

TEST(Dump, InvalidRawDumpsOnlyWarn) {
    DumpSwitchOn on;
    TempDir dir;
    TestDump dump(dir / "img/", dir / "ImgSavePath.txt");
    dump.ResetDumpSession();
    const std::string session = dump.SessionDir();
    // Started after ResetDumpSession, so the loop below, which requires every line to come from
    // DumpRawData, sees only what the dump calls logged.
    LogCapture log;
    dump.DumpRawData("zero.bin", "x", 0, false);
    // The size is a valid 1 * 4 * 1.0 = 4 here, so only the null pointer can cause the refusal.
    dump.DumpRawData("null.bin", nullptr, 4, 1, 4, 1.0f, false);
    // A byte count beyond int is refused, not wrapped.
    dump.DumpRawData("huge.bin", "x", 65536, 65536, 65536, 4.0f, false);
    // Data and size are valid, but 300 characters exceed the 255 that common Linux file systems
    // allow for a name, so opening the file is what fails.
    dump.DumpRawData(std::string(300, 'n').c_str(), "x", 1, false);
    // A negative count is shown as computed (height * stride * bytes, truncated).
    dump.DumpRawData("neg.bin", "x", 4, -1, 4, 1.5f, false);
    EXPECT_TRUE(log.Contains("invalid input: file[zero.bin] data["));
    EXPECT_TRUE(log.Contains("] size[0]"));
    // The overload with image sizes logs the name after normalising it, while the plain one above
    // logs zero.bin unchanged.
    EXPECT_TRUE(log.Contains("invalid input: file[neg_WH#4x-1_stride#4.bin] data["));
    // -1 * 4 * 1.5 = -6.
    EXPECT_TRUE(log.Contains("] size[-6]"));
    // "(nil)" is how glibc prints a null pointer for %p.
    EXPECT_TRUE(log.Contains("invalid input: file[null.bin] data[(nil)]"));
    EXPECT_TRUE(log.Contains("invalid input: file[huge_WH#65536x65536_stride#65536.bin]"));
    EXPECT_TRUE(log.Contains("dump " + std::string(300, 'n') + " failed!"));
    for (const auto& l : log.Lines()) {
        EXPECT_EQ(l.priority, 5) << l.text;  // dump failures are warnings
        EXPECT_EQ(vimora_test::FunctionOf(l.text), "DumpRawData") << l.text;
    }
    // None of the calls may leave even an empty file behind.
    EXPECT_TRUE(Entries(session).empty());
}

TEST(Dump, RefusedOrMissingDumpRoots) {
    DumpSwitchOn on;
    TempDir dir;
    const struct {
        const char* what;
        std::string root;
        // A refused root switches the facility off, while a root that merely could not be created
        // leaves it on.
        bool enabledAfter;
        std::string message;
    } cases[] = {
        {"relative root", dir.Path() + "/./img/", false, "is relative path, may cause risk, disable dump"},
        {"root above 128 characters", dir.Path() + "/" + std::string(130, 'r') + "/", false,
         "is too long, maybe cause overflow risk, disable dump"},
        // Only the root's creation failed: dumping stays on and each dump says it failed.
        {"root whose parent is missing", dir.Path() + "/missing/img/", true, "create dir "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestDump dump(c.root, dir / "ImgSavePath.txt");
        // A new capture for each root, so a message from an earlier case can't satisfy this one.
        LogCapture log;
        dump.ResetDumpSession();
        EXPECT_EQ(dump.DumpEnabled(), c.enabledAfter);
        EXPECT_TRUE(log.Contains(c.message));
        dump.DumpRawData("after.bin", "x", 1, false);
        if (c.enabledAfter) {
            // Only asked of the root that keeps dumping enabled; for the refused roots the test
            // does not require any message from this call.
            EXPECT_TRUE(log.Contains("write file [after.bin] failed: RC_OpenFailed"));
        }
        // The session file must not name a session that was never made, and this holds for all
        // three roots.
        EXPECT_FALSE(Exists(dir / "ImgSavePath.txt"));
    }
}

TEST(Dump, NothingIsWrittenBeforeASession) {
    DumpSwitchOn on;
    TempDir dir;
    TestDump dump(dir / "img/", dir / "ImgSavePath.txt");
    LogCapture log;
    // Without a session there is no directory to write into (not the working directory).
    dump.DumpRawData("early.bin", "x", 1, false);
    EXPECT_TRUE(log.Contains("dump early.bin failed!"));
    // A relative path, so this looks in the test's working directory, where the file would land if
    // an empty session path were simply put before the name.
    EXPECT_FALSE(Exists("early.bin"));
}

std::string Header(const std::string& file) {
    // The header ends after the line holding the maximum (3 or 4 lines).
    const int lines = file.compare(0, 2, "P9") == 0 ? 4 : 3;
    size_t pos = 0;
    for (int i = 0; i < lines; ++i) {
        // pos moves just past each line end, so it finally equals the header's length. For "P7\\n3
        // 2\\n300\\n" it goes 3, 7, 11.
        pos = file.find('\n', pos) + 1;
    }
    return file.substr(0, pos);
}

// Reads everything after the header as elements of type T. The bytes are copied rather than cast
// in place, because the body can start at any offset, such as 11, which need not be aligned for T.
template <typename T>
std::vector<T> Body(const std::string& file, size_t headerLen) {
    std::vector<T> out((file.size() - headerLen) / sizeof(T));
    memcpy(out.data(), file.data() + headerLen, out.size() * sizeof(T));
    return out;
}

TEST(Dump, ImageDumpsForEveryElementType) {
    DumpSwitchOn on;
    TempDir dir;
    TestDump dump(dir / "img/", dir / "ImgSavePath.txt");
    dump.ResetDumpSession();
    const std::string session = dump.SessionDir();

    // Images of 2 rows, stride 3, width 5 (the width only names the file).
    const uint8_t u8[18] = {0, 1, 2, 3, 4, 5, 250, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    // Sized for the largest case, 2 rows * stride 3 * 4 channels = 24. Cases with fewer channels
    // use the front of the same array: 6 elements for one channel, 18 for three.
    const int16_t s16[24] = {-5, 300, -2, 7, 0, 1, 2, 3, 4, 5, 6, 8, -9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    const int32_t s32[12] = {1, -2, 3, 100000, 5, 6, 7, 8, 9, 10, 11, 12};
    const float f32[18] = {-0.5f, -1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -13, -14, -15, -16, -0.75f};
    const double f64[6] = {0.25, 1.5, 2.75, -1, 8.5, 0};

    const struct {
        const char* name;
        // The element type sits in the bits from 16 up: 1u << 16 goes with 8-bit data and 3u << 16
        // with 16-bit data.
        uint32_t format;
        // The channel count picks the first header line: 1 gives P7, 3 gives P8, and 2 or 4 give
        // P9.
        int channels;
        const void* data;
        // The size line reads "3 2", stride and rows, not the width 5. The last line is the
        // maximum, except that one-channel U8 and F32 images expect eleven zeros there.
        std::string header;
        std::vector<float> floats;    // expected body for float output
        std::vector<int16_t> shorts;  // expected body for 16-bit output
    } cases[] = {
        {"u8c1.raw", vimora::kImgTypeU8, 1, u8, "P7\n3 2\n00000000000\n", {0, 1, 2, 3, 4, 5}, {}},
        {"u8c3.raw",
         1u << 16,
         3,
         u8,
         "P8\n3 2\n250.000000\n",
         {0, 1, 2, 3, 4, 5, 250, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
         {}},
        {"s32c2.raw",
         vimora::kImgTypeS32,
         2,
         s32,
         "P9\n3 2\n2\n100000.000000\n",
         {1, -2, 3, 100000, 5, 6, 7, 8, 9, 10, 11, 12},
         {}},
        {"f32c1.raw", vimora::kImgTypeF32, 1, f32, "P7\n3 2\n00000000000\n", {-0.5f, -1, -2, -3, -4, -5}, {}},
        // All elements negative: the maximum is the largest of them, not 0.
        {"f32c3.raw",
         vimora::kImgTypeF32,
         3,
         f32,
         "P8\n3 2\n-0.500000\n",
         {-0.5f, -1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -13, -14, -15, -16, -0.75f},
         {}},
        {"f64c1.raw", vimora::kImgTypeF64, 1, f64, "P7\n3 2\n8.500000\n", {0.25f, 1.5f, 2.75f, -1, 8.5f, 0}, {}},
        {"s16c1.raw", vimora::kImgTypeS16, 1, s16, "P7\n3 2\n300\n", {}, {-5, 300, -2, 7, 0, 1}},
        {"s16c3.raw",
         3u << 16,
         3,
         s16,
         "P8\n3 2\n300\n",
         {},
         {-5, 300, -2, 7, 0, 1, 2, 3, 4, 5, 6, 8, -9, 10, 11, 12, 13, 14}},
        {"s16c4.raw", vimora::kImgTypeS16, 4, s16, "P9\n3 2\n4\n300\n", {}, {-5, 300, -2, 7,  0,  1,  2,  3,
                                                                             4,  5,   6,  8,  -9, 10, 11, 12,
                                                                             13, 14,  15, 16, 17, 18, 19, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        STImgBuffer img{c.format, c.channels, c.data, 5, 2, 3};
        dump.DumpImage(c.name, img);
        std::string base(c.name);
        // Drops the four characters of ".raw" to rebuild the normalised name.
        const std::string file = Slurp(session + base.substr(0, base.size() - 4) + "_WH#5x2_stride#3.raw");
        ASSERT_FALSE(file.empty());
        const std::string header = Header(file);
        EXPECT_EQ(header, c.header);
        // Each case fills just one of the two lists. 16-bit images keep their type in the file;
        // all the other element types are written as floats.
        if (!c.floats.empty()) {
            EXPECT_EQ(Body<float>(file, header.size()), c.floats);
        } else {
            EXPECT_EQ(Body<int16_t>(file, header.size()), c.shorts);
        }
    }

    // Types 4 and 6 and formats above 0x8FFFF write nothing.
    for (uint32_t format : {4u << 16, 6u << 16, 0x90000u}) {
        // All three formats use the same name, so the single check below covers them together.
        dump.DumpImage("skip.raw", STImgBuffer{format, 1, u8, 5, 2, 3});
    }
    EXPECT_FALSE(Exists(session + "skip_WH#5x2_stride#3.raw"));
}

TEST(Dump, DumpFileCopiesIntoTheSession) {
    DumpSwitchOn on;
    TempDir dir;
    vimora_test::Spit(dir / "platform.xml", "<cfg/>");
    TestDump dump(dir / "img/", dir / "ImgSavePath.txt");
    dump.ResetDumpSession();
    dump.DumpFile((dir / "platform.xml").c_str());
    // The copy is looked up under the fixed name CDump::kPlatformCfgName.
    EXPECT_EQ(Slurp(dump.SessionDir() + CDump::kPlatformCfgName), "<cfg/>");
}

// A file too large for the memory at hand (here: a sparse file just under
// 2 GiB with the address space limited in a child process) is reported and
// copies nothing; no allocation failure escapes as an exception.
TEST(DumpDeathTest, DumpFileThatCannotBeHeldIsReported) {
    // Checked first, since without a working limit the child could hold the whole file and the
    // expected failure would not occur.
    if (!AddressSpaceLimitHolds(1ull << 30)) {
        GTEST_SKIP() << "address-space limits are not in force here (an emulator that ignores RLIMIT_AS)";
    }
    DumpSwitchOn on;
    TempDir dir;
    const std::string big = dir / "platform.xml";
    {
        FILE* f = fopen(big.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // 2,147,483,647 bytes, about twice the 1 GiB of headroom, yet still a size an int can
        // hold. ftruncate writes no data, so the file takes up hardly any disk space.
        ASSERT_EQ(ftruncate(fileno(f), INT_MAX), 0);
        fclose(f);
    }
    TestDump dump(dir / "img/", dir / "ImgSavePath.txt");
    dump.ResetDumpSession();
    ASSERT_TRUE(dump.DumpEnabled());
    const std::string target = dump.SessionDir() + CDump::kPlatformCfgName;
    // The "fast" style forks at EXPECT_EXIT, so the child has this very `dump`, `big` and session.
    // The "threadsafe" style would run the test again from its start in a new process.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            LogCapture log;
            if (!LimitAddressSpace(1ull << 30)) {
                // The exit codes tell the failures apart: 2 for a limit that could not be set, 3
                // for an escaped exception, 4 for a missing message.
                _exit(2);
            }
            try {
                dump.DumpFile(big.c_str());
            } catch (...) {
                _exit(3);
            }
            _exit(log.Contains("dump " + big + " failed! no memory for 2147483647 bytes") ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
    // Checked in the parent, which sees the same file system, so a file the child had created
    // would show up here.
    EXPECT_FALSE(Exists(target));
}

TEST(Dump, SingletonUsesTheBuildsDumpDirectory) {
    DumpSwitchOn on;
    CDump& dump = CDump::GetSingleton();
    EXPECT_EQ(&dump, &CDump::GetSingleton());
    // This session is made in the directories fixed by the build, not in a TempDir, because those
    // paths are what the test is about.
    dump.ResetDumpSession();
    ASSERT_TRUE(dump.DumpEnabled());
    const std::string session = dump.SessionDir();
    // Compares only the first strlen(VIMORA_DUMP_DIR) characters, as the session name that follows
    // differs from run to run.
    EXPECT_EQ(session.compare(0, strlen(VIMORA_DUMP_DIR), VIMORA_DUMP_DIR), 0) << session;
    EXPECT_TRUE(Exists(session));
    EXPECT_TRUE(Exists(VIMORA_DUMP_SESSION_FILE));
}

}  // namespace
