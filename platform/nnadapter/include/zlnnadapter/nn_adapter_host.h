// Test hooks of the host NN adapter: live-object counts, fault injection and
// copies of the records the adapter was last given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nnhost {

struct Stats {
    size_t liveManagers = 0;
    size_t liveTensors = 0;
    size_t loadedModels = 0;
    size_t runs = 0;  // successful runs since the last ResetFaults
};
Stats GetStats();

// Fault injection; n = 1 is the next call of that kind, 0 turns it off.
void FailNthManagerCreate(size_t n);
void FailNthTensorCreate(size_t n);
void FailNthGetData(size_t n);
void FailNthRun(size_t n);
void FailNthUnload(size_t n);
// Clears every injected fault and the run count.
void ResetFaults();

// The records as the adapter last received them (raw bytes).
struct Seen {
    std::vector<uint8_t> managerConfig;             // 64 bytes
    std::vector<std::vector<uint8_t>> tensorDescs;  // 64 bytes each, in creation order, since the last manager
    std::vector<uint8_t> loadDesc;                  // 128 bytes
    int loadCount = 0;
    std::string loadModelName;
    std::vector<std::vector<uint8_t>> loadInputDescs;  // the descriptions the load pointed at
    std::vector<std::vector<uint8_t>> loadOutputDescs;
    std::vector<uint8_t> queryRequest;  // 56 bytes
    std::vector<uint8_t> queryBlock;    // 64 bytes, as received (before the answer)
    int queryCmd = 0;
    bool queryReservedNull = false;
    std::string runModelName;
    int runInputCount = 0;
    int runOutputCount = 0;
    int runTimeout = 0;
};
Seen LastSeen();
void ClearSeen();

}  // namespace nnhost
