/*
 * Writes output files so that a path holds either its former content or the complete new one. The
 * bytes go to a temporary file beside the target, which keeps the final rename within one
 * directory, and failed writes, closes and renames remove that file before throwing OutputError.
 * Images are encoded in memory first and then take the same way.
 */
#include "atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "photo_file.h"

namespace enhance {
namespace {

// Reads errno as it stands, so it must be called before close or unlink, which may change it;
// hence the copies named why below.
std::string Reason() { return std::strerror(errno); }

std::string Extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot in a folder's name is not an extension: "out.d/photo" gives an empty string.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

void WriteFileAtomic(const std::string& path, const std::string& bytes) {
    std::string tmpl = path + ".tmp-XXXXXX";
    // mkstemp writes the name it chose over the X's, so it needs a writable, null-terminated
    // buffer.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) throw OutputError(path + ": cannot write (" + Reason() + ")");
    const std::string tmp(name.data());
    size_t done = 0;
    // write may accept fewer bytes than asked, so the loop goes on from where it stopped. Empty
    // content skips it and yields an empty file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = Reason();
            ::close(fd);
            ::unlink(tmp.c_str());
            throw OutputError(path + ": write failed (" + why + ")");
        }
        done += static_cast<size_t>(n);
    }
    // Files are made readable like any other output (mkstemp gives 0600).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    // Some file systems report a failed write only at close, so this result decides whether the
    // file may be renamed.
    if (::close(fd) != 0) {
        const std::string why = Reason();
        ::unlink(tmp.c_str());
        throw OutputError(path + ": write failed (" + why + ")");
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string why = Reason();
        ::unlink(tmp.c_str());
        throw OutputError(path + ": cannot rename the finished file into place (" + why + ")");
    }
}

void CheckImageExtension(const std::string& path) {
    const std::string ext = Extension(path);
    if (ext != ".png" && ext != ".jpg" && ext != ".jpeg")
        throw OutputError(path + ": unsupported image type \"" + ext + "\" (use .png, .jpg or .jpeg)");
}

void WriteImageAtomic(const std::string& path, const cv::Mat& image, const PhotoMetadata* metadata,
                      std::vector<std::string>* warnings, int pngCompression) {
    // Encoding is finished before WriteFileAtomic starts, so an image that cannot be encoded
    // leaves no temporary file.
    WriteFileAtomic(path, EncodeImage(path, image, metadata, warnings, pngCompression));
}

void EnsureDirectory(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throw OutputError(path + ": exists and is not a directory");
        return;
    }
    // Creates one level only; the parent must exist. EEXIST is accepted because another process
    // may have made the directory since the stat above.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        throw OutputError(path + ": cannot create the directory (" + Reason() + ")");
}

}  // namespace enhance
