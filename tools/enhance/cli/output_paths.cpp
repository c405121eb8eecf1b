/*
 * Each path is turned into an Identity once, and the identities are then compared in pairs, ending
 * with an exception at the first clash. The answer reflects the disk at the time of the call, so
 * the check belongs before anything is written.
 */
#include "output_paths.h"

#include <sys/stat.h>

#include <filesystem>

#include "capture/atomic_file.h"

namespace enhance {
namespace {

namespace fs = std::filesystem;

// dev and ino mean something only while exists is true; resolved is filled in either way.
struct Identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    fs::path resolved;
};

Identity IdentityOf(const std::string& path) {
    Identity id;
    struct stat st {};
    // stat follows symbolic links, so a link and its target get the same identity.
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    id.resolved = fs::weakly_canonical(absolute, ec);
    // Without a canonical form, the path is only tidied as text and links stay unresolved.
    if (ec) id.resolved = absolute.lexically_normal();
    return id;
}

bool Same(const Identity& a, const Identity& b) {
    if (a.exists && b.exists) return a.dev == b.dev && a.ino == b.ino;
    return a.resolved == b.resolved;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) { return Same(IdentityOf(a), IdentityOf(b)); }

void CheckOutputsApart(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs) {
    std::vector<Identity> in, out;
    for (const NamedPath& p : inputs) in.push_back(IdentityOf(p.path));
    for (const NamedPath& p : outputs) out.push_back(IdentityOf(p.path));
    for (size_t o = 0; o < outputs.size(); ++o) {
        for (size_t i = 0; i < inputs.size(); ++i)
            if (Same(out[o], in[i]))
                throw OutputError(outputs[o].path + ": " + outputs[o].what + " would overwrite the " + inputs[i].what +
                                  (outputs[o].path == inputs[i].path ? "" : " " + inputs[i].path));
        // Looking only at earlier outputs tests each pair once and never an output against itself.
        for (size_t e = 0; e < o; ++e)
            if (Same(out[o], out[e]))
                throw OutputError(outputs[o].path + ": " + outputs[e].what + " and " + outputs[o].what +
                                  " name the same file");
    }
}

}  // namespace enhance
