// A damaged data bundle is refused at VimoraInit, never a crash and never a
// ruined photo reported as success: every file a capture reads (day and
// night tables and model, the kernel binary, the kernel source when building
// from source) deleted, emptied, replaced by a directory, truncated,
// lengthened, bit-flipped, NaN-filled or swapped with another file. With the
// build's manifest each is refused before the driver or the network sees it
// (the kernel program before the GPU is brought up, the tables and model
// before they are read), the message names the file, the image is unchanged
// and nothing is left open.
// Without a manifest (an older bundle) the library warns once and the faults
// it can see by itself still end in a clean failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "camalloc.h"
#include "capture.h"
#include "support/temp_dir.h"
#include "support/test_support.h"
#include "zlnnadapter/nn_adapter_host.h"

namespace {

namespace fs = std::filesystem;
using e2e::Capture;
using e2e::DataCopy;
using vimora_test::LogCapture;
using vimora_test::ScopedProperty;

constexpr const char* kManifest = "VimoraBundle.manifest";

enum class Fault { Deleted, Empty, Directory, Truncated, Lengthened, BitFlipped, NanFilled, HugeFilled, Swapped };

const char* Name(Fault f) {
    switch (f) {
        case Fault::Deleted:
            return "deleted";
        case Fault::Empty:
            return "empty";
        case Fault::Directory:
            return "directory";
        case Fault::Truncated:
            return "truncated";
        case Fault::Lengthened:
            return "lengthened";
        case Fault::BitFlipped:
            return "bit-flipped";
        case Fault::NanFilled:
            return "NaN-filled";
        case Fault::HugeFilled:
            return "1e30-filled";
        case Fault::Swapped:
            return "swapped";
    }
    return "?";
}

// 200 floats of one value spread over the file (whole floats at 4-byte
// offsets).
std::string WithValues(std::string bytes, float value) {
    const size_t floats = bytes.size() / 4;
    for (size_t i = 0; i < 200 && floats > 0; ++i) {
        std::memcpy(&bytes[4 * ((i * 7919) % floats)], &value, sizeof(value));
    }
    return bytes;
}

// The bundle with `file` damaged by `fault`; `other` is the file swapped in.
struct DamagedBundle {
    DamagedBundle(const std::string& file, Fault fault, const std::string& other, bool keepManifest) {
        const std::string original = vimora_test::Slurp(e2e::DataDir() + "/" + file);
        std::vector<std::string> without = {file};
        if (!keepManifest) {
            without.push_back(kManifest);
        }
        std::string content;
        bool replace = true;
        switch (fault) {
            case Fault::Deleted:
            case Fault::Directory:
                replace = false;
                break;
            case Fault::Empty:
                break;
            case Fault::Truncated:
                content = original.substr(0, original.size() / 2);
                break;
            case Fault::Lengthened:
                content = original + std::string(1, '\0');
                break;
            case Fault::BitFlipped:
                content = original;
                content[content.size() / 2] = static_cast<char>(content[content.size() / 2] ^ 0x10);
                break;
            case Fault::NanFilled:
                content = WithValues(original, std::numeric_limits<float>::quiet_NaN());
                break;
            case Fault::HugeFilled:
                content = WithValues(original, 1e30f);
                break;
            case Fault::Swapped:
                content = vimora_test::Slurp(e2e::DataDir() + "/" + other);
                // a swap with a file of the same bytes damages nothing
                EXPECT_NE(content, original) << file << " and " << other << " hold the same bytes";
                break;
        }
        if (replace) {
            copy = std::make_unique<DataCopy>(std::vector<std::string>(without.begin() + 1, without.end()),
                                              std::vector<std::pair<std::string, std::string>>{{file, content}});
        } else {
            copy = std::make_unique<DataCopy>(without);
            if (fault == Fault::Directory) {
                fs::create_directory(copy->Path() + "/" + file);
                fs::create_directory(copy->Path() + "/" + file + "/inner");
            }
        }
    }
    std::unique_ptr<DataCopy> copy;
};

struct BundleFile {
    const char* file;
    const char* swapWith;  // another bundle file of the same kind
    int luxIdx;            // 400 reads the night files
    bool fromSource;       // the kernel program built from source
    bool beforeGpu;        // checked before the GPU is brought up
};

const BundleFile kFiles[] = {
    {"lutf.raw", "lutb.raw", 200, false, false},
    {"lutb.raw", "lutf.raw", 200, false, false},
    {"Vimora.bin", "night/Vimora.bin", 200, false, false},
    // the night bundle's two regions hold the same tables (the untrained
    // fault tables): the day's portrait tables are the other file of the kind
    {"night/lutf.raw", "lutf.raw", 400, false, false},
    {"night/lutb.raw", "lutb.raw", 400, false, false},
    {"night/Vimora.bin", "Vimora.bin", 400, false, false},
    {"VimoraClKernel.bin", "VimoraClKernel.cl", 200, false, true},
    {"VimoraClKernel.cl", "VimoraClKernel.bin", 200, true, true},
};

const Fault kFaults[] = {Fault::Deleted,    Fault::Empty,      Fault::Directory, Fault::Truncated,
                         Fault::Lengthened, Fault::BitFlipped, Fault::NanFilled, Fault::Swapped};

TEST(BundleFaults, EveryDamagedFileIsRefusedAtInitBeforeItIsUsed) {
    // Every refused Init must give back each descriptor it opened; the
    // allocator's pool would otherwise keep the released buffers' own.
    struct FreshPages {
        FreshPages() { camalloc::SetRecycling(false); }
        ~FreshPages() { camalloc::SetRecycling(true); }
    } freshPages;
    for (const BundleFile& f : kFiles) {
        std::unique_ptr<ScopedProperty> source;
        if (f.fromSource) {
            source = std::make_unique<ScopedProperty>("vendor.opencl_build_from_source", "1");
        }
        for (const Fault fault : kFaults) {
            SCOPED_TRACE(std::string(f.file) + " " + Name(fault));
            DamagedBundle bundle(f.file, fault, f.swapWith, true);
            auto capture = Capture::Synthetic();
            capture->in.fileRootPath = bundle.copy->Path().c_str();
            capture->in.luxIdx = f.luxIdx;
            const e2e::Resources before = e2e::Measure();
            void* handle = nullptr;
            LogCapture log;
            EXPECT_EQ(VimoraInit(&handle, &capture->in, sizeof(AiLutInput), &capture->out, sizeof(AiLutOutput)), -1);
            EXPECT_EQ(handle, nullptr);
            const std::string path = bundle.copy->Path() + "/" + f.file;
            const auto named = log.Find("bundle file " + path + " ");
            ASSERT_FALSE(named.empty()) << e2e::LogText();
            EXPECT_EQ(named[0].priority, 6) << named[0].text;
            EXPECT_TRUE(log.Contains("CheckBundleFiles failed!")) << e2e::LogText();
            EXPECT_EQ(log.Contains("clPath ="), !f.beforeGpu) << e2e::LogText();
            EXPECT_FALSE(log.Contains("raed ")) << "a table was read";
            EXPECT_FALSE(log.Contains("CreateNetHandle")) << "the network was created";
            EXPECT_FALSE(log.Contains("no bundle manifest"));
            EXPECT_EQ(capture->Infos().initRet, -1);
            EXPECT_TRUE(capture->ImageUnchanged());
            const e2e::Resources after = e2e::Measure();
            EXPECT_EQ(after.pooledBuffers, 0u);
            EXPECT_EQ(after.clObjects, 0u);
            EXPECT_EQ(after.fds, before.fds);
            EXPECT_EQ(nnhost::GetStats().liveManagers, 0u);
        }
    }
}

// A file the manifest does not list, and a manifest that is damaged itself,
// are refused too; a bundle whose files all match is used.
TEST(BundleFaults, TheManifestItselfDecides) {
    const std::string manifest = vimora_test::Slurp(e2e::DataDir() + "/" + kManifest);
    std::string unlisted;
    for (size_t at = 0, end; at < manifest.size(); at = end + 1) {
        end = manifest.find('\n', at);
        const std::string line = manifest.substr(at, end - at + 1);
        if (line.find(" lutb.raw\n") == std::string::npos) {
            unlisted += line;
        }
    }
    // The first digit of the first entry's digest changed.
    std::string badDigest = manifest;
    const size_t digit = badDigest.find(' ', badDigest.find('\n')) + 1;
    badDigest[digit] = badDigest[digit] == '0' ? '1' : '0';
    // A manifest that cannot be parsed is refused before the GPU; an entry
    // of a table or the model when it is checked, before the files are read.
    const struct {
        const char* what;
        std::string text;
        const char* message;
        bool beforeGpu;
    } cases[] = {
        {"unlisted", unlisted, "lutb.raw is not in the manifest", false},
        {"digest changed", badDigest, "differs from the manifest", false},
        {"no first line", manifest.substr(manifest.find('\n') + 1), "bundle manifest line 1 is not", true},
        {"line without end", manifest.substr(0, manifest.size() - 1), "does not end", true},
        {"empty", "", "bundle manifest is empty", true},
        {"listed twice", manifest + manifest.substr(manifest.find('\n') + 1), "again", true},
        {"outside the bundle", manifest + "1 " + std::string(64, 'a') + " ../x\n", "is malformed", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const DataCopy data({}, {{kManifest, k.text}});
        auto capture = Capture::Synthetic();
        capture->in.fileRootPath = data.Path().c_str();
        LogCapture log;
        void* handle = nullptr;
        EXPECT_EQ(VimoraInit(&handle, &capture->in, sizeof(AiLutInput), &capture->out, sizeof(AiLutOutput)), -1);
        EXPECT_TRUE(log.Contains(k.message)) << e2e::LogText();
        EXPECT_EQ(log.Contains("clPath ="), !k.beforeGpu);
        EXPECT_FALSE(log.Contains("raed "));
        EXPECT_TRUE(capture->ImageUnchanged());
    }
    {
        SCOPED_TRACE("a directory in place of the manifest");
        const DataCopy data({kManifest});
        fs::create_directory(data.Path() + "/" + kManifest);
        auto capture = Capture::Synthetic();
        capture->in.fileRootPath = data.Path().c_str();
        LogCapture log;
        void* handle = nullptr;
        EXPECT_EQ(VimoraInit(&handle, &capture->in, sizeof(AiLutInput), &capture->out, sizeof(AiLutOutput)), -1);
        EXPECT_TRUE(log.Contains("is not a regular file")) << e2e::LogText();
    }
    {
        SCOPED_TRACE("an intact copy");
        const DataCopy data({});
        auto capture = Capture::Synthetic();
        capture->in.fileRootPath = data.Path().c_str();
        LogCapture log;
        const Capture::Results r = capture->RunAll();
        EXPECT_EQ(r.init, 0) << e2e::LogText();
        EXPECT_EQ(r.process, 0);
        EXPECT_FALSE(log.Contains("bundle"));
    }
}

// Without a manifest: one warning, and the faults the readers see by
// themselves end cleanly: a directory or a truncated binary in place of the
// kernel program (which used to abort the process or reach the driver), a
// directory in place of the source, a cut kernel binary (refused by the
// driver), and tables of NaN or absurd values, refused when they are read.
TEST(BundleFaults, ABundleWithoutManifestWarnsOnceAndStillFailsCleanly) {
    {
        SCOPED_TRACE("intact");
        const DataCopy data({kManifest});
        auto capture = Capture::Synthetic();
        capture->in.fileRootPath = data.Path().c_str();
        LogCapture log;
        const Capture::Results r = capture->RunAll();
        EXPECT_EQ(r.init, 0) << e2e::LogText();
        EXPECT_EQ(r.process, 0);
        const auto warned = log.Find("no bundle manifest " + data.Path() + "/" + kManifest);
        ASSERT_EQ(warned.size(), 1u) << e2e::LogText();
        EXPECT_EQ(warned[0].priority, 5);
    }
    const struct {
        const char* file;
        Fault fault;
        bool fromSource;
        const char* message;
    } atInit[] = {
        {"VimoraClKernel.bin", Fault::Directory, false, "VimoraClKernel.bin is not a regular file"},
        {"VimoraClKernel.cl", Fault::Directory, true, "VimoraClKernel.cl is not a regular file"},
        {"VimoraClKernel.bin", Fault::Empty, false, "failed to seek, pos = 0"},
        {"lutf.raw", Fault::Directory, false, "lutf.raw is not a regular file"},
        {"Vimora.bin", Fault::Directory, false, "Vimora.bin is not a regular file"},
        {"VimoraClKernel.bin", Fault::Truncated, false, "VimoraClKernel.bin is not one the driver can read"},
        {"lutf.raw", Fault::NanFilled, false, "lutf.raw: value nan of table"},
        {"lutb.raw", Fault::NanFilled, false, "lutb.raw: value nan of table"},
        {"lutf.raw", Fault::HugeFilled, false, "lutf.raw: value 1e+30 of table"},
        {"lutb.raw", Fault::HugeFilled, false, "lutb.raw: value 1e+30 of table"},
    };
    for (const auto& k : atInit) {
        SCOPED_TRACE(std::string(k.file) + " " + Name(k.fault));
        std::unique_ptr<ScopedProperty> source;
        if (k.fromSource) {
            source = std::make_unique<ScopedProperty>("vendor.opencl_build_from_source", "1");
        }
        DamagedBundle bundle(k.file, k.fault, "", false);
        auto capture = Capture::Synthetic();
        capture->in.fileRootPath = bundle.copy->Path().c_str();
        const e2e::Resources before = e2e::Measure();
        LogCapture log;
        void* handle = nullptr;
        EXPECT_EQ(VimoraInit(&handle, &capture->in, sizeof(AiLutInput), &capture->out, sizeof(AiLutOutput)), -1);
        EXPECT_TRUE(log.Contains(k.message)) << e2e::LogText();
        EXPECT_TRUE(capture->ImageUnchanged());
        const e2e::Resources after = e2e::Measure();
        EXPECT_EQ(after.pooledBuffers, 0u);
        EXPECT_EQ(after.clObjects, 0u);
        EXPECT_EQ(after.fds, before.fds);
    }
}

}  // namespace

namespace {

// The caller's allocator, throwing on its first call after being armed: an
// exception that reaches the library from outside (a C++ caller's
// allocator) is stopped at the entry point and turned into -1.
int gThrowAt = 0;
const zla_algo_mem_allocator_t* gInner = nullptr;

void* ThrowingMalloc(size_t bytes, const char* tag, malloc_param_v1* param) {
    if (gThrowAt > 0 && --gThrowAt == 0) {
        throw std::bad_alloc();
    }
    return gInner->malloc_buf(bytes, tag, param);
}

TEST(EntryGuards, AnExceptionFromTheCallersAllocatorBecomesAFailure) {
    auto capture = Capture::Synthetic();
    gInner = capture->in.allocator;
    zla_algo_mem_allocator_t throwing = *gInner;
    throwing.malloc_buf = ThrowingMalloc;
    capture->in.allocator = &throwing;
    capture->Commit();
    {
        SCOPED_TRACE("Init");
        gThrowAt = 1;
        LogCapture log;
        void* handle = nullptr;
        EXPECT_EQ(VimoraInit(&handle, &capture->in, sizeof(AiLutInput), &capture->out, sizeof(AiLutOutput)), -1);
        EXPECT_EQ(handle, nullptr);
        EXPECT_TRUE(log.Contains("unexpected exception: std::bad_alloc")) << e2e::LogText();
        EXPECT_TRUE(log.Contains("VimoraCore Init failed!!!"));
        EXPECT_TRUE(capture->ImageUnchanged());
        EXPECT_EQ(e2e::Measure().pooledBuffers, 0u);
        EXPECT_EQ(e2e::Measure().clObjects, 0u);
    }
    {
        SCOPED_TRACE("Process");
        capture->Restore();
        gThrowAt = 0;
        void* handle = nullptr;
        ASSERT_EQ(VimoraInit(&handle, &capture->in, sizeof(AiLutInput), &capture->out, sizeof(AiLutOutput)), 0)
            << e2e::LogText();
        gThrowAt = 1;
        LogCapture log;
        EXPECT_EQ(VimoraProcess(&handle, &capture->in, sizeof(AiLutInput), &capture->out, sizeof(AiLutOutput)), -1);
        EXPECT_TRUE(log.Contains("unexpected exception: std::bad_alloc")) << e2e::LogText();
        EXPECT_TRUE(capture->ImageUnchanged());
        EXPECT_EQ(VimoraDeInit(&handle), 0);
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(e2e::Measure().pooledBuffers, 0u);
        EXPECT_EQ(e2e::Measure().clObjects, 0u);
    }
    gThrowAt = 0;
}

}  // namespace
