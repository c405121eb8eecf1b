/*
 * Loads dlib's landmark predictor from a cache file when a valid one exists, and otherwise from
 * the model file, whose contents are then cached. LoadLandmarkModel names the cache file after the
 * model's path and file status, and both ReadCacheFile and Parse must succeed before it is used.
 * On a miss ReadDlibModel takes the model apart into ModelParts, which Serialise and
 * WriteCacheFile store. Serialise and Parse must agree field for field, so a change to one needs
 * the same change in the other and a new kMagic.
 */
#include "landmark_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace enhance {
namespace {

using Forests = std::vector<std::vector<dlib::impl::regression_tree>>;
using Pixels = std::vector<std::vector<dlib::vector<float, 2>>>;

// The model as the public constructor of dlib::shape_predictor takes it.
struct ModelParts {
    // x and y alternate, so 68 landmarks take 136 values; ReadDlibModel and Parse both refuse a
    // zero or odd length.
    dlib::matrix<float, 0, 1> initialShape;
    // Outer index is the cascade, inner the tree. Serialise walks pixels with the same cascade
    // index, so both need one entry per cascade.
    Forests forests;
    Pixels pixels;  // each cascade's feature pixels, relative to the initial shape
};

// Cache file: magic, a byte-order word, the initial shape's length and the
// cascade count, the initial shape, then per cascade its trees (split count,
// splits as idx1, idx2, threshold; leaf count, leaf length, leaf values) and
// its feature pixels (count, x y pairs). Host byte order, checked on reading.
constexpr char kMagic[8] = {'V', 'M', 'L', 'M', 'K', '0', '1', '\0'};
// A host of the other byte order reads this word as 0x04030201, so Parse turns the file down
// before it uses any count or float.
constexpr uint32_t kByteOrder = 0x01020304u;
// 512 MiB, checked before ReadCacheFile sizes its buffer from the file's length.
constexpr size_t kMaxCacheBytes = size_t{512} << 20;

// FNV-1a continued from h, so that several calls in a row hash their fields as one stream.
uint64_t Fnv1a(uint64_t h, const void* data, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
        h = (h ^ p[i]) * 0x100000001b3ull;
    }
    return h;
}

// The name depends on the model's path, size, inode and modification time, so a replaced model
// misses the old cache file instead of loading it. kMagic is hashed too, which gives a new format
// new file names.
std::string CacheFileFor(const std::string& dir, const std::string& modelPath, const struct stat& st) {
    uint64_t h = 0xcbf29ce484222325ull;
    h = Fnv1a(h, kMagic, sizeof(kMagic));
    h = Fnv1a(h, modelPath.data(), modelPath.size());
    // Plain 64-bit values leave no padding bytes, whose content would make the hash vary.
    const int64_t fields[] = {static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_ino),
                              static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
    h = Fnv1a(h, fields, sizeof(fields));
    char name[64];
    // Zero padding to 16 digits makes each name 30 characters long, well inside the buffer.
    std::snprintf(name, sizeof(name), "landmarks-%016llx.bin", static_cast<unsigned long long>(h));
    return dir + "/" + name;
}

// dlib's own reading of the model file, kept apart in its parts.
ModelParts ReadDlibModel(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read the landmark model " + path + ": cannot open the file");
    }
    ModelParts m;
    std::vector<std::vector<unsigned long>> anchors;
    std::vector<std::vector<dlib::vector<float, 2>>> deltas;
    try {
        // The reads follow the order in which dlib writes a shape_predictor; any other order would
        // misread the stream.
        int version = 0;
        dlib::deserialize(version, in);
        if (version != 1) {
            throw dlib::serialization_error("unexpected shape_predictor version " + std::to_string(version));
        }
        dlib::deserialize(m.initialShape, in);
        dlib::deserialize(m.forests, in);
        dlib::deserialize(anchors, in);
        dlib::deserialize(deltas, in);
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot read the landmark model " + path + ": " + e.what());
    }
    // Anchors are landmark numbers, so they are checked against half the shape length: with 136
    // values the largest valid anchor is 67.
    const long parts = m.initialShape.size() / 2;
    if (m.initialShape.size() == 0 || m.initialShape.size() % 2 != 0 || anchors.size() != m.forests.size() ||
        deltas.size() != m.forests.size()) {
        throw std::runtime_error("cannot read the landmark model " + path + ": its parts do not agree");
    }
    // The public constructor takes pixel coordinates and encodes them
    // against the nearest landmark again; that must give back the stored
    // encoding bit for bit, or the predictor would not be dlib's.
    m.pixels.resize(anchors.size());
    for (size_t c = 0; c < anchors.size(); ++c) {
        if (anchors[c].size() != deltas[c].size()) {
            throw std::runtime_error("cannot read the landmark model " + path + ": its parts do not agree");
        }
        for (size_t i = 0; i < anchors[c].size(); ++i) {
            if (anchors[c][i] >= static_cast<unsigned long>(parts)) {
                throw std::runtime_error("cannot read the landmark model " + path + ": an anchor out of range");
            }
            // A delta is the offset from its anchor: landmark (0.5, 0.25) with delta (0.125, 0)
            // gives the pixel (0.625, 0.25).
            m.pixels[c].push_back(dlib::impl::location(m.initialShape, anchors[c][i]) + deltas[c][i]);
        }
        std::vector<unsigned long> a;
        std::vector<dlib::vector<float, 2>> d;
        dlib::impl::create_shape_relative_encoding(m.initialShape, m.pixels[c], a, d);
        // Float rounding in the addition can make the encoding come back with a slightly different
        // delta, or choose another landmark, hence the exact comparison of both.
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i] != anchors[c][i] || d[i].x() != deltas[c][i].x() || d[i].y() != deltas[c][i].y()) {
                m.pixels.clear();  // not representable: the caller reads the file as dlib does
                return m;
            }
        }
    }
    return m;
}

// Appends the raw bytes of plain values with no alignment between fields, which is why Reader
// copies them out with memcpy.
class Writer {
public:
    template <typename T>
    void Put(const T& v) {
        const char* p = reinterpret_cast<const char*>(&v);
        mBytes.insert(mBytes.end(), p, p + sizeof(T));
    }
    void PutFloats(const float* p, size_t n) {
        const char* b = reinterpret_cast<const char*>(p);
        mBytes.insert(mBytes.end(), b, b + n * sizeof(float));
    }
    const std::vector<char>& Bytes() const { return mBytes; }

private:
    std::vector<char> mBytes;
};

// Counts and split indices are narrowed to uint32_t so that the layout does not depend on the
// width of dlib's own index type. With 68 landmarks the shape starts at byte 20, after 8 bytes of
// magic and three words, and takes 544 bytes. The shape must not be empty, since its first element
// is addressed.
std::vector<char> Serialise(const ModelParts& m) {
    Writer w;
    for (char c : kMagic) w.Put(c);
    w.Put(kByteOrder);
    w.Put(static_cast<uint32_t>(m.initialShape.size()));
    w.Put(static_cast<uint32_t>(m.forests.size()));
    w.PutFloats(&m.initialShape(0), static_cast<size_t>(m.initialShape.size()));
    for (size_t c = 0; c < m.forests.size(); ++c) {
        w.Put(static_cast<uint32_t>(m.forests[c].size()));
        for (const auto& tree : m.forests[c]) {
            w.Put(static_cast<uint32_t>(tree.splits.size()));
            for (const auto& s : tree.splits) {
                w.Put(static_cast<uint32_t>(s.idx1));
                w.Put(static_cast<uint32_t>(s.idx2));
                w.Put(s.thresh);
            }
            w.Put(static_cast<uint32_t>(tree.leaf_values.size()));
            // Stored once per tree, from the first leaf; Parse accepts it only when it equals the
            // shape length.
            w.Put(static_cast<uint32_t>(tree.leaf_values.empty() ? 0 : tree.leaf_values[0].size()));
            for (const auto& leaf : tree.leaf_values) {
                w.PutFloats(&leaf(0), static_cast<size_t>(leaf.size()));
            }
        }
        w.Put(static_cast<uint32_t>(m.pixels[c].size()));
        for (const auto& p : m.pixels[c]) {
            w.Put(p.x());
            w.Put(p.y());
        }
    }
    return w.Bytes();
}

// Takes fields back in the order Writer put them. It keeps a reference, so the byte vector must
// outlive it. mAt never passes the end, which keeps the subtraction in the bounds checks from
// wrapping, and a failed read does not move it.
class Reader {
public:
    Reader(const std::vector<char>& b) : mB(b) {}
    template <typename T>
    bool Get(T* v) {
        if (sizeof(T) > mB.size() - mAt) return false;
        std::memcpy(v, mB.data() + mAt, sizeof(T));
        mAt += sizeof(T);
        return true;
    }
    bool GetFloats(float* p, size_t n) {
        // Dividing the bytes left, rather than multiplying n, keeps a huge count from overflowing
        // past the check.
        if (n > (mB.size() - mAt) / sizeof(float)) return false;
        std::memcpy(p, mB.data() + mAt, n * sizeof(float));
        mAt += n * sizeof(float);
        return true;
    }
    bool AtEnd() const { return mAt == mB.size(); }

private:
    const std::vector<char>& mB;
    size_t mAt = 0;
};

// The model from cache bytes; false when anything in them is out of place,
// including what dlib's predictor would index without a check (split pixel
// indices, leaf counts, leaf lengths).
bool Parse(const std::vector<char>& bytes, ModelParts* m) {
    // When the result is false, *m may be partly filled and must not be used.
    Reader r(bytes);
    char magic[sizeof(kMagic)];
    uint32_t order = 0, shapeLen = 0, cascades = 0;
    for (char& c : magic) {
        if (!r.Get(&c)) return false;
    }
    // The || chain runs left to right, so the words are read in file order, and the limits hold
    // before any of them sizes an allocation.
    if (std::memcmp(magic, kMagic, sizeof(kMagic)) != 0 || !r.Get(&order) || order != kByteOrder || !r.Get(&shapeLen) ||
        !r.Get(&cascades) || shapeLen == 0 || shapeLen % 2 != 0 || shapeLen > 4096 || cascades == 0 || cascades > 256) {
        return false;
    }
    m->initialShape.set_size(shapeLen);
    if (!r.GetFloats(&m->initialShape(0), shapeLen)) return false;
    m->forests.assign(cascades, {});
    m->pixels.assign(cascades, {});
    for (uint32_t c = 0; c < cascades; ++c) {
        uint32_t trees = 0;
        if (!r.Get(&trees) || trees > 100000) return false;
        std::vector<dlib::impl::regression_tree>& forest = m->forests[c];
        forest.resize(trees);
        // The pixel count follows the trees in the file, so each tree's largest split index is
        // kept until it can be checked.
        std::vector<uint32_t> largestIndex(trees, 0);
        for (uint32_t t = 0; t < trees; ++t) {
            uint32_t splits = 0, leaves = 0, leafLen = 0;
            if (!r.Get(&splits) || splits > 65535) return false;
            forest[t].splits.resize(splits);
            for (auto& s : forest[t].splits) {
                uint32_t i1 = 0, i2 = 0;
                if (!r.Get(&i1) || !r.Get(&i2) || !r.Get(&s.thresh)) return false;
                s.idx1 = i1;
                s.idx2 = i2;
                largestIndex[t] = std::max({largestIndex[t], i1, i2});
            }
            // dlib walks a tree as a full binary tree in an array: 15 splits need 16 leaves, and
            // 16 & 15 is 0. With 14 splits and 15 leaves, 15 & 14 is 14 and the file is refused.
            if (!r.Get(&leaves) || !r.Get(&leafLen) || leaves != splits + 1 || (leaves & (leaves - 1)) != 0 ||
                leafLen != shapeLen) {
                return false;
            }
            forest[t].leaf_values.resize(leaves);
            for (auto& leaf : forest[t].leaf_values) {
                leaf.set_size(leafLen);
                if (!r.GetFloats(&leaf(0), leafLen)) return false;
            }
        }
        uint32_t pixels = 0;
        if (!r.Get(&pixels) || pixels > 1000000) return false;
        for (uint32_t t = 0; t < trees; ++t) {
            // With 500 pixels the largest index allowed is 499. A tree without splits looks at no
            // pixel, so its recorded 0 does not count against an empty list.
            if (!forest[t].splits.empty() && largestIndex[t] >= pixels) return false;
        }
        m->pixels[c].resize(pixels);
        for (auto& p : m->pixels[c]) {
            float x = 0, y = 0;
            if (!r.Get(&x) || !r.Get(&y)) return false;
            p = dlib::vector<float, 2>(x, y);
        }
    }
    // Bytes left over mean the file does not match the layout, even if every field could be read.
    return r.AtEnd();
}

// The cache file's bytes when it is a regular file of ours of a sane size.
bool ReadCacheFile(const std::string& path, std::vector<char>* bytes) {
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from waiting on a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // fstat looks at the opened descriptor, so the checks apply to the very file that is read,
    // even if the path is replaced meanwhile.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size > 0 &&
              static_cast<uint64_t>(st.st_size) <= kMaxCacheBytes;
    if (ok) {
        bytes->resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < bytes->size()) {
            const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
            if (n < 0 && errno == EINTR) continue;
            // Zero means the file ended before the size fstat gave; the short count then makes the
            // result false.
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ok = got == bytes->size();
    }
    ::close(fd);
    return ok;
}

// Written under a temporary name and renamed into place, so a reader never
// sees half a file; every failure leaves no file behind.
bool WriteCacheFile(const std::string& dir, const std::string& path, const std::vector<char>& bytes) {
    // The error is not examined: if the directory cannot be used, mkstemp fails and the caller
    // goes on without a cache.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    // The temporary file sits in the same directory as the target, since rename cannot move a file
    // across file systems.
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return false;
    size_t put = 0;
    while (put < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        put += static_cast<size_t>(n);
    }
    // close comes first so that the descriptor is released in every case and a late write error is
    // seen; rename runs only for a complete file.
    const bool ok = ::close(fd) == 0 && put == bytes.size() && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

}  // namespace

std::string LandmarkCacheDir() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // Testing the first character skips an empty value as well as a relative one.
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/vimora";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/vimora";
    return "";
}

LandmarkModelLoad LoadLandmarkModel(const std::string& modelPath) {
    LandmarkModelLoad out;
    struct stat st;
    // The model file must exist even when its cache would serve, because the cache name is made
    // from its status.
    if (::stat(modelPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw std::runtime_error("cannot read the landmark model " + modelPath + ": not a readable regular file");
    }
    const std::string dir = LandmarkCacheDir();
    const std::string cacheFile = dir.empty() ? std::string() : CacheFileFor(dir, modelPath, st);
    std::vector<char> bytes;
    ModelParts parts;
    if (!cacheFile.empty() && ReadCacheFile(cacheFile, &bytes) && Parse(bytes, &parts)) {
        out.predictor = dlib::shape_predictor(parts.initialShape, parts.forests, parts.pixels);
        out.fromCache = true;
        out.cacheFile = cacheFile;
        return out;
    }
    // Also replaces whatever a failed Parse left in parts.
    parts = ReadDlibModel(modelPath);
    if (parts.pixels.empty()) {
        // An encoding the constructor would not reproduce: dlib's own reading.
        try {
            dlib::deserialize(modelPath) >> out.predictor;
        } catch (const std::exception& e) {
            throw std::runtime_error("cannot read the landmark model " + modelPath + ": " + e.what());
        }
        return out;
    }
    out.predictor = dlib::shape_predictor(parts.initialShape, parts.forests, parts.pixels);
    // A failed write does not fail the load: cacheFile stays empty and the next load reads the
    // model file again.
    if (!cacheFile.empty() && WriteCacheFile(dir, cacheFile, Serialise(parts))) {
        out.cacheFile = cacheFile;
    }
    return out;
}

}  // namespace enhance
