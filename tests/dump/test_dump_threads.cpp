// Dump calls from several threads at once are serialised.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diag/dump.h"
#include "log/switches.h"
#include "support/temp_dir.h"
#include "support/test_support.h"

namespace {

using vimora_test::Slurp;
using vimora_test::TempDir;

// The unnamed namespace keeps this class apart from any other TestDump linked into the same
// program.
class TestDump : public vimora::CDump {
public:
    TestDump(const std::string& root, const std::string& sessionFile) : CDump(root.c_str(), sessionFile.c_str()) {}
};

// Gives 0 for a directory that can't be opened, so a missing session fails the count check.
size_t EntryCount(const std::string& dir) {
    size_t n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            n += (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ? 1 : 0;
        }
        closedir(d);
    }
    return n;
}

TEST(Dump, ConcurrentDumpsKeepTheirOwnNames) {
    vimora_test::ScopedProperty prop("vendor.Vimora.dump.enable", "1");
    vimora::InitCommonInternalSwitch();
    TempDir dir;
    TestDump dump(dir / "img/", dir / "ImgSavePath.txt");
    // The session is started before any thread exists, so all threads dump into the same
    // directory.
    dump.ResetDumpSession();
    const std::string session = dump.SessionDir();
    constexpr int kThreads = 4;
    constexpr int kDumps = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The facility is shared by reference, but t is copied, since the loop changes it while
        // the threads are already running.
        threads.emplace_back([&dump, t] {
            // Each thread writes its own letter, 'a' for thread 0 up to 'd' for thread 3, so bytes
            // under a wrong name can be recognised.
            const std::string content(64, static_cast<char>('a' + t));
            for (int i = 0; i < kDumps; ++i) {
                const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i) + ".bin";
                dump.DumpRawData(name.c_str(), content.data(), static_cast<int>(content.size()), false);
            }
        });
    }
    for (auto& th : threads) {
        // All writers must be finished before the files are counted and read.
        th.join();
    }
    // 4 * 25 = 100 files; two dumps that ended up under one name would lower the count.
    EXPECT_EQ(EntryCount(session), static_cast<size_t>(kThreads * kDumps));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kDumps; ++i) {
            EXPECT_EQ(Slurp(session + "t" + std::to_string(t) + "_" + std::to_string(i) + ".bin"),
                      std::string(64, static_cast<char>('a' + t)));
        }
    }
}

}  // namespace
