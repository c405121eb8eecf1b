/*
 * Turns a folder into the batch's work list: the photos it can take, each with a unique output
 * name, and the entries it must pass over, each with a reason. ListBatchFolder first gathers the
 * names that look like photos and sorts them, then drops those whose name is not text or whose
 * file EntryProblem objects to. Output names are given in a later pass, since whether a stem is
 * shared is known only once the taken files are complete. The batch's own earlier results are
 * removed last, by comparing against those names.
 */
#include "batch_photos.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "capture/photo_file.h"

namespace enhance {
namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A dot at the very start does not begin an extension, so a hidden file called ".jpg" has none and
// is not taken as a photo.
std::string Extension(const std::string& file) {
    const size_t dot = file.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? "" : file.substr(dot);
}

std::string StemOf(const std::string& file) {
    const size_t dot = file.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

// The test is for strictly longer, so a string that is nothing but the ending does not match.
bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() > end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool IsPhotoName(const std::string& file) {
    const std::string ext = Lower(Extension(file));
    if (ext != ".jpg" && ext != ".jpeg" && ext != ".png") return false;
    const std::string stem = StemOf(file);  // NAME.mask for NAME.mask.png
    for (const char* side : {".mask", ".skin", ".overlay"})
        if (EndsWith(stem, side)) return false;
    return true;
}

// Length of the UTF-8 sequence at s[i], 0 when it is not valid there.
size_t Utf8Length(const std::string& s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    // The lead byte gives the length. A continuation byte (0x80 to 0xBF) in lead position gives 0,
    // and the size check on the next line keeps the later reads inside the string.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((b(i + k) >> 6) != 0x2) return 0;
    if (n == 2 && c < 0xC2) return 0;                       // overlong
    if (n == 3 && c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (n == 3 && c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogates
    // The upper limit is U+10FFFF, encoded F4 8F BF BF. F0 followed by a byte below 0x90 is an
    // overlong form.
    if (n == 4 && (c > 0xF4 || (c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) >= 0x90))) return 0;
    return n;
}

// One-byte control characters count as not text, so a name with a newline or a tab is refused
// although it is valid UTF-8.
bool IsText(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = Utf8Length(s, i);
        if (n == 0 || (n == 1 && std::iscntrl(static_cast<unsigned char>(s[i])))) return false;
        i += n;
    }
    return true;
}

// Why the entry cannot be taken as a photo, empty when it can.
std::string EntryProblem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Kept at once, because the lstat below may overwrite errno before the last message uses
        // it.
        const int err = errno;
        struct stat link {};
        if (err == ELOOP) return "a symbolic-link loop";
        // stat follows links and lstat does not. When the first finds nothing and the second finds
        // a link, it is the link's target that is missing.
        if (err == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return "a dangling symbolic link";
        return std::string("cannot be examined (") + std::strerror(err) + ")";
    }
    if (!S_ISREG(st.st_mode)) return FileKindOf(st.st_mode) + ", not a regular file";
    if (::access(path.c_str(), R_OK) != 0) return std::string("cannot be read (") + std::strerror(errno) + ")";
    return "";
}

}  // namespace

std::string ShownName(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        const size_t n = Utf8Length(name, i);
        // The same test as IsText, so a name that passes there comes out unchanged. Here only the
        // one bad byte is escaped, and decoding resumes at the next: the bytes 61 FF 62 are shown
        // as a\xFFb.
        if (n == 0 || (n == 1 && std::iscntrl(static_cast<unsigned char>(name[i])))) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", static_cast<unsigned char>(name[i]));
            out += b;
            ++i;
        } else {
            out.append(name, i, n);
            i += n;
        }
    }
    return out;
}

BatchListing ListBatchFolder(const std::string& dir, bool ownOutputs) {
    BatchListing l;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        l.skipped.push_back({ShownName(dir), std::string("cannot list the folder (") + std::strerror(errno) + ")"});
        return l;
    }
    const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    std::vector<std::string> files;
    while (dirent* e = ::readdir(d)) {
        const std::string file = e->d_name;
        if (file == "." || file == ".." || !IsPhotoName(file)) continue;
        files.push_back(file);
    }
    ::closedir(d);
    // readdir promises no order. Sorting makes it repeatable which file keeps a contested name and
    // which gets a number.
    std::sort(files.begin(), files.end());
    std::vector<std::string> taken;
    for (const std::string& file : files) {
        const std::string path = prefix + file;
        if (!IsText(file)) {
            l.skipped.push_back({prefix + ShownName(file), "the name is not valid UTF-8 text; rename the file"});
            continue;
        }
        const std::string problem = EntryProblem(path);
        if (!problem.empty()) {
            l.skipped.push_back({path, problem});
            continue;
        }
        taken.push_back(file);
    }
    // Names: the stem, or the whole file name where stems are shared.
    std::map<std::string, int> stems;
    // Counts only files that were taken, so a skipped same.png does not force the long name on
    // same.jpg.
    for (const std::string& f : taken) ++stems[StemOf(f)];
    std::set<std::string> used;
    for (const std::string& f : taken) {
        // With same.jpg, same.jpg.png and same.png, the first and last share a stem and keep their
        // whole names. The middle one has the stem same.jpg to itself, finds that name used, and
        // becomes same.jpg~2.
        std::string name = stems[StemOf(f)] > 1 ? f : StemOf(f);
        // A file named like another's whole name (same.jpg.png beside
        // same.jpg and same.png) takes a number.
        for (int k = 2; used.count(name); ++k) name = StemOf(f) + "~" + std::to_string(k);
        used.insert(name);
        l.photos.push_back({prefix + f, name});
    }
    if (ownOutputs) {
        const std::string own = ".enhanced";
        // a.enhanced.jpg beside a.png has the name a.enhanced; without the ending that is a, which
        // is in use, so it is left out. With no such photo it stays as a photo of its own. The set
        // used keeps the removed names too, so the outcome does not depend on the order of
        // removal.
        l.photos.erase(std::remove_if(l.photos.begin(), l.photos.end(),
                                      [&](const BatchPhoto& p) {
                                          return Lower(Extension(p.path)) == ".jpg" && EndsWith(p.name, own) &&
                                                 used.count(p.name.substr(0, p.name.size() - own.size())) > 0;
                                      }),
                       l.photos.end());
    }
    // Order by name can differ from order by file: a-b.jpg sorts before a.jpg, but the name a
    // sorts before a-b.
    std::sort(l.photos.begin(), l.photos.end(),
              [](const BatchPhoto& a, const BatchPhoto& b) { return a.name < b.name; });
    return l;
}

std::vector<BatchPhoto> ListBatchPhotos(const std::string& dir, bool ownOutputs) {
    return ListBatchFolder(dir, ownOutputs).photos;
}

}  // namespace enhance
