// ConfigBase on arbitrary XML, through both loading paths, then every getter
// on the root and its first child.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "camalloc.h"
#include "config/config_base.h"

namespace {

// Writes each input to a file and loads it twice through ConfigBase, first without an allocator
// and then with camalloc's, calling the getters only after a successful read. The path holds the
// process id, so fuzzers running side by side do not overwrite each other's file, and it is reused
// for each input.
std::string FuzzFile() {
    static const std::string path = "/tmp/vimora_fuzz_config_" + std::to_string(getpid()) + ".xml";
    return path;
}

// The element may be null, as when the root has no child; the four plain getters must cope with
// that.
void Probe(vimora::ConfigBase& cfg, const tinyxml2::XMLElement* e) {
    std::pair<std::string, float> f{"a", 1.0f};
    std::pair<std::string, int> i{"a", 1};
    std::pair<std::string, std::string> s{"a", "x"};
    (void)cfg.GetXMLFloatValue(e, f);
    (void)cfg.GetXMLIntValue(e, i);
    (void)cfg.GetXMLString(e, s);
    (void)cfg.GetXMLIntAttribute(e, i);
    // The fixed name "a" rarely matches arbitrary input, so the first child's own name gives a
    // lookup of an element that exists.
    if (e != nullptr && e->FirstChildElement() != nullptr) {
        std::pair<std::string, std::string> named{e->FirstChildElement()->Name(), ""};
        (void)cfg.GetXMLString(e, named);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = FuzzFile();
    FILE* fp = fopen(path.c_str(), "wb");
    if (fp == nullptr) {
        return 0;
    }
    fwrite(data, 1, size, fp);
    fclose(fp);
    for (const zla_algo_mem_allocator_t* allocator :
         {static_cast<const zla_algo_mem_allocator_t*>(nullptr), camalloc::Allocator()}) {
        vimora::ConfigBase cfg(path, allocator);
        if (cfg.ReadConfig() == RC_OK) {
            Probe(cfg, cfg.Root());
            Probe(cfg, cfg.Root()->FirstChildElement());
        }
    }
    return 0;
}
