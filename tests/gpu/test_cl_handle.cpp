// OpenCLHandle: vendor decision, device limits, program building.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gpu/cl_error_name.h"
#include "gpu/opencl_handle.h"
#include "support/gpu_test_support.h"
#include "support/test_support.h"

namespace {

using vimora::OpenCLHandle;
using vimora_test::LogCapture;
using vimora_test::MessageOf;

// Pairs a code with its own spelling. The # operator takes the argument unexpanded, so
// CL_CODE(CL_INVALID_VALUE) gives the text "CL_INVALID_VALUE" and not its number. Wrapping this in
// another macro would expand the name first and break that.
#define CL_CODE(x) \
    { x, #x }

TEST(ClErrorName, NamesEveryStandardCodeAndNothingElse) {
    const struct {
        cl_int code;
        const char* name;
    } named[] = {
        CL_CODE(CL_SUCCESS),
        CL_CODE(CL_DEVICE_NOT_FOUND),
        CL_CODE(CL_DEVICE_NOT_AVAILABLE),
        CL_CODE(CL_COMPILER_NOT_AVAILABLE),
        CL_CODE(CL_MEM_OBJECT_ALLOCATION_FAILURE),
        CL_CODE(CL_OUT_OF_RESOURCES),
        CL_CODE(CL_OUT_OF_HOST_MEMORY),
        CL_CODE(CL_PROFILING_INFO_NOT_AVAILABLE),
        CL_CODE(CL_MEM_COPY_OVERLAP),
        CL_CODE(CL_IMAGE_FORMAT_MISMATCH),
        CL_CODE(CL_IMAGE_FORMAT_NOT_SUPPORTED),
        CL_CODE(CL_BUILD_PROGRAM_FAILURE),
        CL_CODE(CL_MAP_FAILURE),
        CL_CODE(CL_MISALIGNED_SUB_BUFFER_OFFSET),
        CL_CODE(CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST),
        CL_CODE(CL_INVALID_VALUE),
        CL_CODE(CL_INVALID_DEVICE_TYPE),
        CL_CODE(CL_INVALID_PLATFORM),
        CL_CODE(CL_INVALID_DEVICE),
        CL_CODE(CL_INVALID_CONTEXT),
        CL_CODE(CL_INVALID_QUEUE_PROPERTIES),
        CL_CODE(CL_INVALID_COMMAND_QUEUE),
        CL_CODE(CL_INVALID_HOST_PTR),
        CL_CODE(CL_INVALID_MEM_OBJECT),
        CL_CODE(CL_INVALID_IMAGE_FORMAT_DESCRIPTOR),
        CL_CODE(CL_INVALID_IMAGE_SIZE),
        CL_CODE(CL_INVALID_SAMPLER),
        CL_CODE(CL_INVALID_BINARY),
        CL_CODE(CL_INVALID_BUILD_OPTIONS),
        CL_CODE(CL_INVALID_PROGRAM),
        CL_CODE(CL_INVALID_PROGRAM_EXECUTABLE),
        CL_CODE(CL_INVALID_KERNEL_NAME),
        CL_CODE(CL_INVALID_KERNEL_DEFINITION),
        CL_CODE(CL_INVALID_KERNEL),
        CL_CODE(CL_INVALID_ARG_INDEX),
        CL_CODE(CL_INVALID_ARG_VALUE),
        CL_CODE(CL_INVALID_ARG_SIZE),
        CL_CODE(CL_INVALID_KERNEL_ARGS),
        CL_CODE(CL_INVALID_WORK_DIMENSION),
        CL_CODE(CL_INVALID_WORK_GROUP_SIZE),
        CL_CODE(CL_INVALID_WORK_ITEM_SIZE),
        CL_CODE(CL_INVALID_GLOBAL_OFFSET),
        CL_CODE(CL_INVALID_EVENT_WAIT_LIST),
        CL_CODE(CL_INVALID_EVENT),
        CL_CODE(CL_INVALID_OPERATION),
        CL_CODE(CL_INVALID_GL_OBJECT),
        CL_CODE(CL_INVALID_BUFFER_SIZE),
        CL_CODE(CL_INVALID_MIP_LEVEL),
        CL_CODE(CL_INVALID_GLOBAL_WORK_SIZE),
        CL_CODE(CL_INVALID_PROPERTY),
    };
    for (const auto& c : named) {
        EXPECT_STREQ(vimora::GetClErrorName(c.code), c.name) << c.code;
    }
    // The 1.2 compile/link codes (-15..-19) are not named, nor anything
    // outside 0..-64.
    for (cl_int code : {-15, -19, -29, 1, 100, -65, -1001, -0x7FFFFFFF}) {
        // -29 lies in the gap between -19 and -30, and -65 is one past CL_INVALID_PROPERTY, the
        // last name in the table. The fallback text is compared exactly as it is spelled, so log
        // searches and this test depend on that spelling.
        EXPECT_STREQ(vimora::GetClErrorName(code), "unknow error code") << code;
    }
}

// The vendor string is compared whole and with its case: "ARM Ltd" and "arm" are both refused
// although "ARM" is accepted.
TEST(ClHandle, AcceptsExactlyArmAndQualcomm) {
    const struct {
        const char* vendor;
        TRetCode ret;
        // For refused vendors the -1 is only a filler, as the loop moves on before it compares
        // this field.
        int32_t mVendor;
    } cases[] = {
        {"ARM", 0, 0},
        {"QUALCOMM", 0, 1},
        {"arm", RC_NoImplementation, -1},
        {"ARM Ltd", RC_NoImplementation, -1},
        {"QUALCOMM Adreno", RC_NoImplementation, -1},
        {"Qualcomm", RC_NoImplementation, -1},
        {"Imagination Technologies", RC_NoImplementation, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vendor);
        gpu_test::ScopedLayerVendor vendor(c.vendor);
        LogCapture log;
        OpenCLHandle handle;
        EXPECT_EQ(handle.Init(false), c.ret);
        EXPECT_EQ(handle.mInited, c.ret == 0);
        EXPECT_TRUE(log.Contains(std::string("vendorName = ") + c.vendor));
        if (c.ret != 0) {
            EXPECT_TRUE(log.Contains(std::string("not support vendorName = ") + c.vendor));
            EXPECT_FALSE(handle.mContext);  // refused before any context
            continue;
        }
        EXPECT_EQ(handle.mVendor, c.mVendor);
        EXPECT_TRUE(static_cast<bool>(handle.mCreateClMem));
        EXPECT_TRUE(handle.mContext);
        EXPECT_TRUE(handle.mQueue);
        // The properties are key and value pairs ended by a 0 key, so keys sit at even indices.
        // Index 0 holds the platform key for both vendors, and what follows depends on the vendor.
        EXPECT_EQ(handle.mContextProps[0], CL_CONTEXT_PLATFORM);
        if (c.mVendor == 0) {
            EXPECT_NE(handle.mImportMemoryARM, nullptr);
            // ARM adds two pairs, with keys at 2 and 4, and the list ends at index 6.
            EXPECT_EQ(handle.mContextProps[2], 0x40B0);
            EXPECT_EQ(handle.mContextProps[4], 0x40B1);
            EXPECT_EQ(handle.mContextProps[5], 0x10000000);
        } else {
            EXPECT_EQ(handle.mImportMemoryARM, nullptr);
            // Here the list ends right after the platform pair. A key placed at index 2 would be
            // handed to a driver that gets none today.
            EXPECT_EQ(handle.mContextProps[2], 0);
        }
        EXPECT_EQ(handle.mContextProps[6], 0);
    }
}

TEST(ClHandle, InitReadsLimitsAndSecondInitMakesNoCall) {
    LogCapture log;
    OpenCLHandle handle;
    ASSERT_EQ(handle.Init(true), 0);
    EXPECT_TRUE(handle.mProfiling);
    EXPECT_EQ(handle.mMaxWorkItemDims, 3u);
    ASSERT_NE(handle.mMaxWorkItemSizes, nullptr);
    EXPECT_EQ(handle.mMaxWorkItemSizes[0], 1024u);  // the emulated phone GPU's limit
    EXPECT_EQ(handle.mMaxWorkGroupSize, 1024u);
    EXPECT_GT(handle.mMaxComputeUnits, 0u);
    EXPECT_EQ(handle.mImgClPitch, 64u);
    EXPECT_EQ(handle.mPaddingBytes, 4096u);
    EXPECT_TRUE(log.Contains("maxWorkGroupSize = 1024, maxWidth="));

    VimoraClLayerResetCounts();
    // The argument differs from the first call on purpose. Once the handle is initialised Init
    // returns 0 before it looks at the argument, so the first call decides about profiling.
    EXPECT_EQ(handle.Init(false), 0);
    EXPECT_EQ(VimoraClLayerTotalCalls(), 0u);
    EXPECT_TRUE(handle.mProfiling);  // untouched by the second call

    handle.Deinit();
    EXPECT_FALSE(handle.mInited);
    EXPECT_FALSE(handle.mContext);
    EXPECT_FALSE(handle.mQueue);
    EXPECT_FALSE(handle.mDevice);
    EXPECT_EQ(handle.mMaxWorkItemSizes, nullptr);
    // Checked while the handle is still in scope, so the zero is the work of Deinit and not of the
    // destructor.
    EXPECT_EQ(VimoraClLayerLiveObjects(), 0u);
}

// Scratch copies of the built program under the names BuildCLFile sorts by.
class ProgramFiles : public ::testing::Test {
protected:
    // The asserts stop a test early when the built kernel files cannot be read; otherwise it would
    // run on empty strings and fail far from the cause. Init comes here because building needs the
    // context and the device.
    void SetUp() override {
        source = gpu_test::ReadFileBytes(gpu_test::KernelSourcePath());
        binary = gpu_test::ReadFileBytes(gpu_test::KernelBinaryPath());
        ASSERT_FALSE(source.empty());
        ASSERT_FALSE(binary.empty());
        ASSERT_EQ(handle.Init(false), 0);
    }

    gpu_test::ScratchDir dir;
    std::string source;
    // Bytes of a valid device binary. Tests copy them under other names, cut them or change single
    // bytes, and always work on copies so that the original can serve as the good case.
    std::string binary;
    OpenCLHandle handle;
};

// The end of the name decides, with its case: "k.cl.bin" goes to the binary builder and "k.bin.cl"
// to the source builder, while "k.CL" and "kcl" go to neither.
TEST_F(ProgramFiles, ExtensionChoosesTheBuilder) {
    enum Builder { kSource, kBinary, kNone };
    const struct {
        const char* name;
        // Gives each file the content its builder can use. "k.BIN" holds a valid binary, so its
        // refusal comes from the name and not from the bytes.
        bool holdsBinary;
        Builder builder;
    } cases[] = {
        {"k.cl", false, kSource}, {"k.bin", true, kBinary}, {"k.cl.bin", true, kBinary}, {"k.bin.cl", false, kSource},
        {"k.CL", false, kNone},   {"k.BIN", true, kNone},   {"k.cl.txt", false, kNone},  {"kcl", false, kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write(c.name, c.holdsBinary ? binary : source);
        LogCapture log;
        VimoraClLayerResetCounts();
        // Each case has a path of its own. A repeated path would count as built already, and
        // neither create call would be made.
        const TRetCode ret = handle.BuildCLFile(path);
        EXPECT_EQ(VimoraClLayerCallCount("clCreateProgramWithSource"), c.builder == kSource ? 1u : 0u);
        EXPECT_EQ(VimoraClLayerCallCount("clCreateProgramWithBinary"), c.builder == kBinary ? 1u : 0u);
        if (c.builder == kNone) {
            EXPECT_EQ(ret, RC_InvalidArgument);
            EXPECT_TRUE(log.Contains("invalid opencl file = " + path));
            // A refused name is not remembered as built, so a later call with it is judged again
            // and does not return 0.
            EXPECT_EQ(handle.mBuiltFiles.count(path), 0u);
        } else {
            EXPECT_EQ(ret, 0);
            EXPECT_EQ(handle.mClFile, path);
            EXPECT_EQ(handle.mBuiltFiles.count(path), 1u);
            EXPECT_EQ(handle.mPrograms.count(path), 1u);
        }
    }
    LogCapture log;
    EXPECT_EQ(handle.BuildCLFile(""), RC_InvalidArgument);
    EXPECT_TRUE(log.Contains("opencl file path is null"));
}

TEST_F(ProgramFiles, BuildsOnceUntilDeinit) {
    const std::string path = dir.Write("VimoraClKernel.bin", binary);
    // The same bytes under a second name. Built files are known by path, not by content, so this
    // makes a second program.
    const std::string other = dir.Write("other.bin", binary);
    VimoraClLayerResetCounts();
    ASSERT_EQ(handle.BuildCLFile(path), 0);
    ASSERT_EQ(handle.BuildCLFile(other), 0);
    EXPECT_EQ(handle.mClFile, other);
    // Built already: nothing is rebuilt and the last file stays current.
    EXPECT_EQ(handle.BuildCLFile(path), 0);
    EXPECT_EQ(handle.mClFile, other);
    // One for path and one for other; the repeated call for path added none. The counter is not
    // reset below, so the build after Deinit brings it to 3.
    EXPECT_EQ(VimoraClLayerCallCount("clCreateProgramWithBinary"), 2u);

    handle.Deinit();
    EXPECT_TRUE(handle.mBuiltFiles.empty());
    EXPECT_TRUE(handle.mPrograms.empty());
    // Between Deinit and the next build mClFile names a file whose program is gone, so it does not
    // prove that a program is loaded.
    EXPECT_EQ(handle.mClFile, other);  // kept across Deinit
    ASSERT_EQ(handle.Init(false), 0);
    ASSERT_EQ(handle.BuildCLFile(path), 0);
    EXPECT_EQ(VimoraClLayerCallCount("clCreateProgramWithBinary"), 3u);
    EXPECT_EQ(handle.mClFile, path);
}

// Each file is tried on two levels. BuildBinary and BuildSource return what went wrong, such as
// RC_RWFailed for a missing file, while BuildCLFile returns RC_InvalidArgument for all of these
// and leaves the detail to the log.
TEST_F(ProgramFiles, BadFilesFailWithTheirMessages) {
    const std::string empty = dir.Write("empty.bin", "");
    const std::string garbage = dir.Write("garbage.bin", std::string(256, '\x5a'));
    const std::string missing = dir.Path() + "/missing.bin";
    const std::string missingSource = dir.Path() + "/missing.cl";
    const struct {
        std::string path;
        TRetCode direct;  // BuildBinary / BuildSource
        const char* message;
    } cases[] = {
        {empty, RC_Error, "failed to seek, pos = 0"},
        {garbage, RC_Error, "clCreateProgramWithBinary = CL_INVALID_BINARY"},
        {missing, RC_RWFailed, "failed to open file = "},
        {missingSource, RC_RWFailed, "failed to open file = "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Tells ".cl" from ".bin" by the last letter, which is enough for the four names in the
        // table.
        const bool isSource = c.path.back() == 'l';
        {
            LogCapture log;
            EXPECT_EQ(isSource ? handle.BuildSource(c.path) : handle.BuildBinary(c.path), c.direct);
            EXPECT_TRUE(log.Contains(c.message));
        }
        // A new capture, so that the detailed message must appear again during BuildCLFile and
        // cannot be left over from the direct call.
        LogCapture log;
        EXPECT_EQ(handle.BuildCLFile(c.path), RC_InvalidArgument);
        EXPECT_TRUE(log.Contains(c.message));
        EXPECT_TRUE(log.Contains(isSource ? "failed to build opencl kernel from source"
                                          : "failed to build opencl kernel from binary"));
        EXPECT_EQ(handle.mBuiltFiles.count(c.path), 0u);
        EXPECT_EQ(handle.mPrograms.count(c.path), 0u);  // a refused binary is not kept
    }
    LogCapture log;
    EXPECT_EQ(handle.BuildBinary(""), RC_InvalidArgument);
    EXPECT_EQ(handle.BuildSource(""), RC_InvalidArgument);
    // One line from each builder, so both check for an empty path themselves and do not rely on
    // BuildCLFile.
    EXPECT_EQ(log.Find("file path is empty").size(), 2u);
}

// The layer, as a phone driver does, refuses a program binary whose container
// is cut or garbled instead of letting PoCL read past it or write where its
// file names point.
TEST_F(ProgramFiles, DamagedBinariesAreRefusedNeverCrash) {
    // Every cut of the first kilobyte and a sample of the rest.
    std::vector<size_t> cuts;
    for (size_t n = 1; n <= 1024 && n < binary.size(); ++n) {
        cuts.push_back(n);
    }
    // Covers the rest at 1024, 5123, 9222 and so on. The step is odd, so the cuts do not all fall
    // on the same alignment.
    for (size_t n = 1024; n < binary.size(); n += 4099) {
        cuts.push_back(n);
    }
    // One byte short is the smallest possible cut, and the steps above may miss it.
    cuts.push_back(binary.size() - 1);
    size_t wrongResults = 0;
    for (size_t n : cuts) {
        const std::string path = dir.Write("cut.bin", binary.substr(0, n));
        LogCapture log;
        // Refused by the library's own header check or by the driver, with
        // a line that names the file.
        if (handle.BuildBinary(path) != RC_Error || !log.Contains(path)) {
            ADD_FAILURE() << "a binary cut to " << n << " of " << binary.size() << " bytes was not refused";
            // ADD_FAILURE does not end the test, so the loop goes on to show whether the trouble
            // is one length or many, and stops at the sixth.
            if (++wrongResults > 5) {
                break;
            }
        }
    }

    // A file name that climbs out of PoCL's cache directory.
    std::string climbing = binary;
    const size_t name = climbing.find("/program.bc");
    ASSERT_NE(name, std::string::npos);
    // Both strings have 11 characters, so the lengths and offsets stored in the container stay
    // true. The path is the only thing wrong, and the refusal must come from the check of the
    // name.
    climbing.replace(name, 11, "/../gram.bc");
    {
        const std::string path = dir.Write("climbing.bin", climbing);
        LogCapture log;
        EXPECT_EQ(handle.BuildBinary(path), RC_Error);
        EXPECT_TRUE(log.Contains("clCreateProgramWithBinary = CL_INVALID_BINARY"));
        EXPECT_TRUE(log.Contains("kernel binary " + path + " is not one the driver can read"));
    }

    // Random byte flips anywhere: each is refused or builds; none crashes.
    std::mt19937 rng(20270104);
    size_t refused = 0;
    const int flips = 120;
    // The generator has a fixed seed, so for the same binary each run makes the same flips and a
    // failure can be repeated from the position it prints.
    for (int i = 0; i < flips; ++i) {
        std::string flipped = binary;
        // Half of the flips in the container's header and first records,
        // where the lengths are.
        const size_t at = (i % 2 == 0) ? rng() % 512 : rng() % flipped.size();
        // The mask runs from 1 to 255 and is never 0, so the byte really changes in each round.
        // Even rounds pick positions up to 511, so the binary must have at least 512 bytes.
        flipped[at] = static_cast<char>(flipped[at] ^ (1u + rng() % 255u));
        const std::string path = dir.Write("flipped.bin", flipped);
        LogCapture log;
        const TRetCode ret = handle.BuildBinary(path);
        // A flip may land in bytes that the build does not check, so success is allowed too; a
        // different code is not.
        EXPECT_TRUE(ret == RC_OK || ret == RC_Error) << "flip at " << at;
        refused += ret == RC_Error ? 1 : 0;
    }
    // If each flip had built, the loop would pass without a single refusal having been seen.
    EXPECT_GT(refused, 0u);
    // The real binary still builds after all of them.
    const std::string good = dir.Write("good.bin", binary);
    // Uses the same handle as the attempts above, which shows that refused binaries do not spoil
    // its context or device.
    EXPECT_EQ(handle.BuildBinary(good), RC_OK);
}

TEST_F(ProgramFiles, CompileErrorLogsStatusThenBuildLog) {
    const std::string path =
        dir.Write("broken.cl", "__kernel void broken(__global int* a) { a[0] = undeclared_name; }\n");
    LogCapture log;
    EXPECT_EQ(handle.BuildSource(path), RC_Error);
    const int status = log.IndexOf("clBuildProgram = CL_BUILD_PROGRAM_FAILURE");
    const int buildLog = log.IndexOf("undeclared_name");
    ASSERT_GE(status, 0);
    // This has to be an ASSERT, because buildLog is used as an index into Lines() right below and
    // would be negative if the line were missing.
    ASSERT_GT(buildLog, status);
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the line break.
    EXPECT_EQ(MessageOf(log.Lines()[buildLog].text).rfind('\n', 0), 0u);  // the log follows a line break
    EXPECT_EQ(log.Lines()[buildLog].priority, 6);
    EXPECT_EQ(handle.mPrograms.count(path), 1u);  // the failed program stays stored
}

// ARM contexts carry the printf callback; Qualcomm contexts have none. The
// program prints whether it was built from source or from its binary.
TEST_F(ProgramFiles, KernelPrintfReachesTheLogOnArm) {
    // The kernel is launched with 4 work items but only item 0 prints, which is why exactly one
    // line is expected later.
    const std::string sourcePath = dir.Write(
        "printing.cl",
        "__kernel void say(__global int* a) { if (get_global_id(0) == 0) printf(\"kernel says %d\", 42); }\n");
    ASSERT_EQ(handle.BuildCLFile(sourcePath), 0);
    // The same program as a device binary.
    cl_program built = handle.mPrograms[sourcePath].get();
    // The query returns one size for each device of the program. A single size_t is enough because
    // the program has one device; with more, the call would fail with CL_INVALID_VALUE.
    size_t binarySize = 0;
    ASSERT_EQ(clGetProgramInfo(built, CL_PROGRAM_BINARY_SIZES, sizeof(binarySize), &binarySize, nullptr), CL_SUCCESS);
    std::string printingBinary(binarySize, '\0');
    // CL_PROGRAM_BINARIES wants an array of destination pointers, one for each device. That is why
    // &out and the size of a pointer are passed below, and the driver then writes into the
    // string's own storage, which must already have its full size.
    unsigned char* out = reinterpret_cast<unsigned char*>(&printingBinary[0]);
    ASSERT_EQ(clGetProgramInfo(built, CL_PROGRAM_BINARIES, sizeof(out), &out, nullptr), CL_SUCCESS);
    const std::string binaryPath = dir.Write("printing.bin", printingBinary);
    const std::string quietPath = dir.Write("quiet.bin", binary);

    cl_int status = CL_SUCCESS;
    // Created with the plain API, so the handle does not own it and the test releases it at the
    // end. The same buffer serves all three launches.
    cl_mem mem = clCreateBuffer(handle.mContext.get(), CL_MEM_READ_WRITE, 1000, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    const OpenCLHandle::Arg args[] = {OpenCLHandle::Arg::Mem(mem)};
    OpenCLHandle::WorkGroup wg;
    ASSERT_EQ(wg.SetWithDefaultLocal(handle, 4), 0);
    for (const std::string& path : {sourcePath, binaryPath}) {
        SCOPED_TRACE(path);
        // The source file is built already, so the first round changes nothing and runs the source
        // program. The second round builds the binary and makes it current. In the reverse order
        // the source round would not switch back, as a built file does not become current again.
        ASSERT_EQ(handle.BuildCLFile(path), 0);
        LogCapture log;
        VimoraClLayerResetCounts();
        ASSERT_EQ(handle.Call("say", wg, args, 1), 0);
        // The launch may still be running when Call returns. Kernel output is certain to be there
        // only once the queue has finished, so the log is searched after this.
        ASSERT_EQ(handle.Finish(), 0);
        const auto lines = log.Find("kernel says 42");
        if (gpu_test::IsArm()) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].priority, 4);
            EXPECT_EQ(MessageOf(lines[0].text), "\nkernel says 42");
            // The layer counts a launch whose output it captures, so one launch gives one capture,
            // from source and from binary alike.
            EXPECT_EQ(VimoraClLayerCallCount("PrintfCapture"), 1u);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    // A program that does not print is launched as it is (no capture, no wait).
    ASSERT_EQ(handle.BuildCLFile(quietPath), 0);
    VimoraClLayerResetCounts();
    // The initKernel of the built program also takes one buffer, so the arguments and work group
    // from above fit here too.
    ASSERT_EQ(handle.Call("initKernel", wg, args, 1), 0);
    ASSERT_EQ(handle.Finish(), 0);
    EXPECT_EQ(VimoraClLayerCallCount("PrintfCapture"), 0u);
    clReleaseMemObject(mem);
}

}  // namespace
