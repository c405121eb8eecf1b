/*
 * Reads PNG and JPEG photos into upright 8-bit images with their metadata, and encodes images with
 * that metadata put back. On the way in, ReadRegularFile loads the bytes, DecodeImage picks the
 * decoder by the leading bytes, and ReadMetadata yields the orientation that Upright applies.
 * Decoders report a failure through a fault string, which DecodeImage turns into an InputError,
 * while messages that cost no pixels are collected as warnings. EncodeImage has libpng write most
 * PNG metadata and Exiv2 the rest, and drops a part that cannot be written rather than lose the
 * image. Exiv2 work goes through ExivSession, which serialises it and directs its messages.
 */
#include "photo_file.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <exiv2/exiv2.hpp>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "atomic_file.h"
#include "capture_files.h"

namespace enhance {

std::string FileKindOf(mode_t m) {
    if (S_ISDIR(m)) return "a directory";
    if (S_ISFIFO(m)) return "a FIFO (named pipe)";
    if (S_ISCHR(m)) return "a character device";
    if (S_ISBLK(m)) return "a block device";
    if (S_ISSOCK(m)) return "a socket";
    return "not a regular file";
}

namespace {

std::string Lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // unsigned cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IsJpegBytes(const std::string& b) {
    return b.size() >= 3 && static_cast<uint8_t>(b[0]) == 0xFF && static_cast<uint8_t>(b[1]) == 0xD8 &&
           static_cast<uint8_t>(b[2]) == 0xFF;
}

bool IsPngBytes(const std::string& b) {
    static const char kPng[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1A', '\n'};
    return b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0;
}

// --- JPEG through libjpeg ---------------------------------------------------

// Messages that mean the decoder lost or made up pixels.
bool JpegLosesData(int code) {
    switch (code) {
        case JWRN_ARITH_BAD_CODE:
        case JWRN_EXTRANEOUS_DATA:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_JPEG_EOF:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_TOO_MUCH_DATA:
        case JWRN_BOGUS_PROGRESSION:
            return true;
        // Codes not listed become warnings, and the decoded image is kept.
        default:
            return false;
    }
}

// The libjpeg manager has to stay the first member: the callbacks receive a pointer to it and cast
// that back to the whole struct.
struct JpegErrors {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char fatal[JMSG_LENGTH_MAX];
    std::vector<std::string>* warnings;
    std::string* lost;  // the first message that lost data
    int lostCode;
};

// libjpeg requires that this callback does not return. The text is stored first, because the jump
// leaves this frame and DecodeJpeg builds its fault from it.
void JpegErrorExit(j_common_ptr c) {
    auto* e = reinterpret_cast<JpegErrors*>(c->err);
    (*c->err->format_message)(c, e->fatal);
    std::longjmp(e->jump, 1);
}

void JpegEmit(j_common_ptr c, int level) {
    if (level >= 0) return;  // trace messages
    auto* e = reinterpret_cast<JpegErrors*>(c->err);
    char text[JMSG_LENGTH_MAX];
    (*c->err->format_message)(c, text);
    // Lost data does not stop the decoder here; it is remembered and the image is refused at the
    // end. Only the first such message is kept, since later ones tend to follow from it.
    if (JpegLosesData(c->err->msg_code)) {
        if (e->lost->empty()) {
            *e->lost = text;
            e->lostCode = c->err->msg_code;
        }
    } else {
        e->warnings->push_back(std::string("JPEG decoder: ") + text);
    }
    ++c->err->num_warnings;
}

// Decodes with libjpeg. Returns empty with *fault set when it fails.
cv::Mat DecodeJpeg(const std::string& bytes, bool grey, std::vector<std::string>* warnings, std::string* fault,
                   cv::Size* stored, std::string* icc) {
    jpeg_decompress_struct cinfo;
    JpegErrors err;
    std::string lost;
    cv::Mat out;
    std::vector<uint8_t*> rows;
    err.warnings = warnings;
    err.lost = &lost;
    err.lostCode = 0;
    // The handlers must be in place before jpeg_create_decompress, which can already report an
    // error through them.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.emit_message = JpegEmit;
    err.fatal[0] = '\0';
    // setjmp returns 0 when it is set and nonzero when JpegErrorExit jumps back, so this block is
    // the exit for a fatal libjpeg error in the calls below.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        *fault = std::string("cannot decode the image (JPEG: ") + err.fatal + ")";
        return cv::Mat();
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    // Has to come before the header is read, as libjpeg otherwise skips these segments.
    if (icc) jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);  // the ICC profile's segments
    jpeg_read_header(&cinfo, TRUE);
    if (icc) {
        JOCTET* profile = nullptr;
        unsigned int length = 0;
        if (jpeg_read_icc_profile(&cinfo, &profile, &length)) icc->assign(reinterpret_cast<char*>(profile), length);
        // The profile buffer is allocated by libjpeg with malloc and belongs to the caller. It is
        // still null when no profile was found, which free accepts.
        std::free(profile);
    }
    *stored = cv::Size(static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height));
    // The header alone gives the size, so an oversized photo is refused before decoding starts and
    // before the matrix is allocated.
    const std::string sizeProblem = ImageSizeProblem(*stored);
    if (!sizeProblem.empty()) {
        jpeg_destroy_decompress(&cinfo);
        *fault = sizeProblem;
        return cv::Mat();
    }
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&cinfo);
        *fault = "a CMYK JPEG (4 ink channels): the enhancer takes RGB or grey photos; convert it to RGB first";
        return cv::Mat();
    }
    // BGR is OpenCV's channel order, so rows can be decoded in place without a later swap.
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    out.create(static_cast<int>(cinfo.output_height), static_cast<int>(cinfo.output_width), grey ? CV_8U : CV_8UC3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // libjpeg writes straight into the matrix and advances output_scanline itself. Asking for
        // the row through ptr respects the matrix's row step.
        JSAMPROW row = out.ptr(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // For a file that ends early, libjpeg warns and fills in the rest, so decoding finishes
    // normally; this test is what turns such an image into a failure.
    if (!lost.empty()) {
        *fault =
            std::string(err.lostCode == JWRN_JPEG_EOF ? "truncated JPEG" : "damaged JPEG") + ", pixels lost: " + lost;
        return cv::Mat();
    }
    return out;
}

// --- PNG through libpng -----------------------------------------------------

struct PngState {
    const std::string* bytes;
    // Read position in bytes; it never passes the end, so the subtraction in PngRead cannot wrap.
    size_t at = 0;
    std::vector<std::string>* warnings;
    std::string lost;
    char fatal[256] = {};
};

// libpng passes text and no code, so the kind of warning is told by words in it: "IDAT: CRC error"
// matches "crc" once lower-cased.
bool PngLosesData(const char* msg) {
    const std::string m = Lower(msg);
    for (const char* w : {"crc", "image data", "idat", "truncat", "compressed data", "incorrect data check",
                          "invalid distance", "invalid block", "invalid code", "invalid stored"})
        if (m.find(w) != std::string::npos) return true;
    return false;
}

// libpng does not expect its error callback to return; the jump lands in the setjmp block of
// DecodePng.
void PngError(png_structp png, png_const_charp msg) {
    auto* s = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(s->fatal, sizeof s->fatal, "%s", msg);
    png_longjmp(png, 1);
}

void PngWarning(png_structp png, png_const_charp msg) {
    auto* s = static_cast<PngState*>(png_get_error_ptr(png));
    if (PngLosesData(msg)) {
        if (s->lost.empty()) s->lost = msg;
    } else {
        s->warnings->push_back(std::string("PNG decoder: ") + msg);
    }
}

void PngRead(png_structp png, png_bytep data, size_t n) {
    auto* s = static_cast<PngState*>(png_get_io_ptr(png));
    // libpng asks for exactly the bytes it needs and has no notion of a short read, so too few
    // remaining bytes are an error.
    if (s->bytes->size() - s->at < n) png_error(png, "truncated PNG (the file ends inside a chunk)");
    std::memcpy(data, s->bytes->data() + s->at, n);
    s->at += n;
}

cv::Mat DecodePng(const std::string& bytes, bool grey, std::vector<std::string>* warnings, std::string* fault,
                  cv::Size* stored, std::string* icc) {
    PngState st;
    st.bytes = &bytes;
    st.warnings = warnings;
    // The state is given to libpng twice: here for the error callbacks, and in png_set_read_fn for
    // the reader.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        *fault = "cannot decode the PNG: out of memory";
        return cv::Mat();
    }
    cv::Mat out;
    std::vector<png_bytep> rows;
    bool hadAlpha = false;
    // A data-loss warning recorded before the fatal error is reported in its place, because it
    // names the earlier damage.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        *fault = st.lost.empty() ? std::string("cannot decode the image (PNG: ") + st.fatal + ")"
                                 : "damaged PNG, pixels lost: " + st.lost;
        return cv::Mat();
    }
    png_set_read_fn(png, &st, PngRead);
    // Every CRC error is an error: a chunk that fails its check is damaged.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    // libpng itself then rejects a side above the limit while reading the header; the pixel total
    // is checked below.
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);
    if (icc) {
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(png, info, &name, &compression, &profile, &length) == PNG_INFO_iCCP)
            icc->assign(reinterpret_cast<char*>(profile), length);
    }
    *stored =
        cv::Size(static_cast<int>(png_get_image_width(png, info)), static_cast<int>(png_get_image_height(png, info)));
    const std::string sizeProblem = ImageSizeProblem(*stored);
    if (!sizeProblem.empty()) {
        png_destroy_read_struct(&png, &info, nullptr);
        *fault = sizeProblem;
        return cv::Mat();
    }
    const int type = png_get_color_type(png, info);
    // Taken before the conversions are set up, because png_read_update_info makes info describe
    // the converted image, which has no alpha any more.
    hadAlpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    // 16-bit samples are scaled to 8 bits, so 65535 becomes 255; they are not cut to the high
    // byte.
    png_set_scale_16(png);
    png_set_strip_alpha(png);
    if (grey) {
        // type is the colour type as stored. A palette image carries the colour bit too and has
        // been expanded to RGB by now, so this test covers it. The two -1 values select libpng's
        // default weights.
        if (type & PNG_COLOR_MASK_COLOR) png_set_rgb_to_gray_fixed(png, 1, -1, -1);
    } else {
        if (!(type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
        png_set_bgr(png);
    }
    png_set_interlace_handling(png);
    // Applies the requested conversions to info; the channel count read next is the one after
    // them.
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    // The row pointers lead into a matrix of one or three bytes per pixel, so any other count
    // would write past the rows. The error goes to the setjmp block above.
    if (channels != (grey ? 1 : 3)) png_error(png, "unexpected channel count after conversion");
    out.create(stored->height, stored->width, grey ? CV_8U : CV_8UC3);
    rows.resize(static_cast<size_t>(stored->height));
    for (int y = 0; y < stored->height; ++y) rows[static_cast<size_t>(y)] = out.ptr(y);
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so a file cut short after its pixels is still noticed.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!st.lost.empty()) {
        *fault = "damaged PNG, pixels lost: " + st.lost;
        return cv::Mat();
    }
    // Grey reading drops alpha without a message.
    if (hadAlpha && !grey)
        warnings->push_back("the PNG's alpha channel was dropped (the enhancer takes opaque photos)");
    return out;
}

// --- Metadata through Exiv2 -------------------------------------------------

// Exiv2 keeps its message handler and XMP toolkit process-wide: every use
// here holds this lock, and its messages go to the calling photo's list.
std::mutex& Exiv2Lock() {
    static std::mutex m;
    return m;
}
// Where ExivHandler puts its messages; null outside a session, and then messages are dropped. It
// is changed only while Exiv2Lock is held.
std::vector<std::string>* gExivMessages = nullptr;

void ExivHandler(int level, const char* text) {
    if (!gExivMessages || level < Exiv2::LogMsg::warn) return;
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    gExivMessages->push_back("metadata (Exiv2): " + s);
}

// Holds the lock for its whole life: the lock member is taken before the constructor body runs and
// released after the destructor body has cleared the pointer. The mutex is not recursive, so a
// second session in the same thread would deadlock. The message list must outlive the session.
struct ExivSession {
    explicit ExivSession(std::vector<std::string>* messages) : lock(Exiv2Lock()) {
        static bool initialised = false;
        if (!initialised) {
            Exiv2::XmpParser::initialize();
            Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
            initialised = true;
        }
        Exiv2::LogMsg::setHandler(ExivHandler);
        gExivMessages = messages;
    }
    ~ExivSession() { gExivMessages = nullptr; }
    std::lock_guard<std::mutex> lock;
};

Exiv2::Image::AutoPtr OpenExiv(const std::string& bytes) {
    return Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                                     static_cast<long>(bytes.size()));
}

// Big-endian, and needs four bytes from at onwards. The cast to uint8_t comes first so that a byte
// above 127 is not sign-extended: 00 00 02 30 gives 560.
uint32_t Be32(const std::string& s, size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

// Why an ICC profile cannot be carried on, empty when it can: its header
// gives its own size and a signature.
std::string IccProblem(const std::string& icc) {
    // This length test also covers the fixed offsets read below.
    if (icc.size() < 132) return "an ICC profile of " + std::to_string(icc.size()) + " bytes, shorter than its header";
    const uint32_t declared = Be32(icc, 0);
    if (declared != icc.size())
        return "an ICC profile of " + std::to_string(icc.size()) + " bytes whose header gives " +
               std::to_string(declared) + " bytes";
    if (icc.compare(36, 4, "acsp") != 0) return "an ICC profile without the 'acsp' signature";
    return "";
}

std::string EncodeExif(const Exiv2::ExifData& exif) {
    if (exif.empty()) return "";
    Exiv2::Blob blob;
    // The block is written little-endian whatever order the photo used, so it need not match the
    // input byte for byte.
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return std::string(blob.begin(), blob.end());
}

// The metadata of bytes, made to describe the upright photo; the
// orientation is returned (1 when absent or not 1-8).
int ReadMetadata(const std::string& path, const std::string& bytes, cv::Size stored, bool keep, PhotoMetadata* meta,
                 std::vector<std::string>* warnings) {
    // Declared outside the try block so that the messages are still there after the session has
    // closed, also when it ended in an exception.
    std::vector<std::string> messages;
    int orientation = 1;
    try {
        ExivSession session(&messages);
        Exiv2::Image::AutoPtr img = OpenExiv(bytes);
        // The inner handler lets the steps below run on whatever was read; the outer one is for
        // failures that leave nothing usable.
        try {
            img->readMetadata();
        } catch (const std::exception& e) {
            // What was read before the fault is kept (a damaged profile at
            // the end of a JPEG's segments leaves its EXIF and XMP).
            warnings->push_back(path + ": metadata partly unreadable (" + e.what() + "); what was read is kept");
        }
        img->writeXmpFromPacket(true);  // xmpPacket() as stored, not serialised again
        Exiv2::ExifData exif = img->exifData();
        const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it != exif.end()) {
            // An entry without a value becomes -1 and takes the same warning path as a number out
            // of range.
            const long v = it->count() > 0 ? it->toLong() : -1;
            if (v >= 1 && v <= 8) {
                orientation = static_cast<int>(v);
            } else {
                warnings->push_back(path + ": EXIF orientation " + (it->count() > 0 ? it->toString() : "(empty)") +
                                    " is not one of 1-8; the photo is taken as stored");
            }
        }
        if (keep) {
            // Orientations 5 to 8 swap the sides: a photo stored as 4000 x 3000 with orientation 6
            // is 3000 x 4000 upright.
            const cv::Size upright = orientation >= 5 ? cv::Size(stored.height, stored.width) : stored;
            // The pixels get turned, so the tag must say 1, or a viewer would turn them a second
            // time. A photo without the tag does not gain one.
            if (it != exif.end()) exif["Exif.Image.Orientation"] = uint16_t(1);
            // The embedded thumbnail still shows the picture as it was stored, unturned and
            // unenhanced.
            Exiv2::ExifThumb(exif).erase();
            // The recorded dimensions are corrected to the upright size where they exist and are
            // not added where they do not.
            for (const char* key : {"Exif.Photo.PixelXDimension", "Exif.Photo.PixelYDimension"}) {
                const auto d = exif.findKey(Exiv2::ExifKey(key));
                if (d != exif.end())
                    exif[key] =
                        uint32_t(std::strcmp(key, "Exif.Photo.PixelXDimension") == 0 ? upright.width : upright.height);
            }
            // A failure to encode EXIF costs only the EXIF; XMP and the profile are still taken
            // below.
            try {
                meta->exif = EncodeExif(exif);
            } catch (const std::exception& e) {
                warnings->push_back(path + ": EXIF that cannot be written again (" + e.what() + "); left out");
            }
            meta->xmp = img->xmpPacket();
            // The profile as Exiv2 read it; the decoder's own reading is
            // preferred (see DecodeImage), this one serves PNGs whose iCCP
            // libpng refuses for its empty name, as Exiv2 writes them.
            if (img->iccProfileDefined())
                meta->icc.assign(reinterpret_cast<const char*>(img->iccProfile()->pData_),
                                 static_cast<size_t>(img->iccProfile()->size_));
        }
    } catch (const std::exception& e) {
        warnings->push_back(path + ": metadata unreadable (" + e.what() +
                            "); the photo is taken as stored, without orientation or metadata");
        *meta = PhotoMetadata();
        // Metadata may already have been filled in when the exception came, so both it and the
        // orientation go back to their defaults together.
        orientation = 1;
    }
    for (const std::string& m : messages) warnings->push_back(path + ": " + m);
    return orientation;
}

// Undoes the stored orientation. Flip code 1 mirrors left to right, 0 top to bottom, and -1 does
// both, a half turn. Orientation 7 is the transpose followed by a half turn. In the default case
// the returned matrix shares its pixels with m.
cv::Mat Upright(const cv::Mat& m, int orientation) {
    cv::Mat out;
    switch (orientation) {
        case 2:
            cv::flip(m, out, 1);
            return out;
        case 3:
            cv::flip(m, out, -1);
            return out;
        case 4:
            cv::flip(m, out, 0);
            return out;
        case 5:
            cv::transpose(m, out);
            return out;
        case 6:
            cv::rotate(m, out, cv::ROTATE_90_CLOCKWISE);
            return out;
        case 7:
            cv::transpose(m, out);
            cv::flip(out, out, -1);
            return out;
        case 8:
            cv::rotate(m, out, cv::ROTATE_90_COUNTERCLOCKWISE);
            return out;
        default:
            return m;
    }
}

}  // namespace

std::string ReadRegularFile(const std::string& path, std::uintmax_t maxBytes, const std::string& what) {
    // Opened without blocking, so that a FIFO with no writer does not hang the
    // open; checked as a regular file before the first read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Saved at once, because the lstat below can overwrite errno. lstat looks at the link
        // itself, which tells a dangling link from a missing file.
        const int err = errno;
        struct stat st {};
        if (err == ENOENT && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            throw InputError(path + ": the " + what + " is a dangling symbolic link");
        if (err == ELOOP) throw InputError(path + ": the " + what + " is a symbolic-link loop");
        throw InputError(path + ": cannot open the file (" + std::strerror(err) + ")");
    }
    struct stat st {};
    // The open descriptor is examined, not the path, so the file checked is the file read even if
    // the path is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string kind = FileKindOf(st.st_mode);
        ::close(fd);
        throw InputError(path + ": is " + kind + ", not a regular file; the " + what + " is not read");
    }
    // The size is tested before the buffer is allocated. ReadFacesFile searches the message for
    // "bytes is larger than", so that wording has to stay.
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        ::close(fd);
        throw InputError(path + ": the " + what + " file of " + std::to_string(st.st_size) +
                         " bytes is larger than the " + std::to_string(maxBytes) + " bytes read");
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    // read may return fewer bytes than asked or be interrupted by a signal, so it is repeated
    // until the size seen at the start is reached. A file that grows meanwhile is read only up to
    // that size, which keeps maxBytes valid.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const std::string why = std::strerror(errno);
            ::close(fd);
            throw InputError(path + ": cannot read the " + what + " (" + why + ")");
        }
        if (n == 0) break;  // shortened while being read
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // Cuts off the zero bytes left over when the file shrank during reading.
    bytes.resize(done);
    return bytes;
}

// With orient false the pixels stay as stored; with metadata false no metadata is returned. When
// both are false, as for masks, Exiv2 is not called. d.stored keeps the size before turning, so it
// can differ from the size of d.image.
DecodedPhoto DecodeImage(const std::string& path, const std::string& bytes, bool grey, bool orient, bool metadata) {
    DecodedPhoto d;
    if (bytes.empty()) throw InputError(path + ": empty file");
    std::string fault, icc;  // the profile as the decoder assembled it
    if (IsJpegBytes(bytes))
        d.image = DecodeJpeg(bytes, grey, &d.warnings, &fault, &d.stored, metadata ? &icc : nullptr);
    else if (IsPngBytes(bytes)) {
        // The size the header gives is refused before libpng reads on.
        if (bytes.size() >= 24 && bytes.compare(12, 4, "IHDR") == 0) {
            // The width lies at byte 16, after the 8-byte signature and the chunk's length and
            // type, and the height at byte 20. Values above 0x7FFFFFFF are caught first because
            // they do not fit the int of cv::Size.
            const uint32_t w = Be32(bytes, 16), h = Be32(bytes, 20);
            const std::string problem = w > 0x7FFFFFFF || h > 0x7FFFFFFF
                                            ? "PNG header gives an impossible size"
                                            : ImageSizeProblem(cv::Size(static_cast<int>(w), static_cast<int>(h)));
            if (!problem.empty()) throw InputError(path + ": " + problem);
        }
        d.image = DecodePng(bytes, grey, &d.warnings, &fault, &d.stored, metadata ? &icc : nullptr);
    } else
        throw InputError(path + ": not a PNG or JPEG file");
    if (d.image.empty()) throw InputError(path + ": " + (fault.empty() ? "cannot decode the image" : fault));
    // Done before ReadMetadata adds its messages, which already carry the path; later it would
    // double the prefix there.
    for (std::string& w : d.warnings) w = path + ": " + w;
    if (orient || metadata) {
        const int o = ReadMetadata(path, bytes, d.stored, metadata, &d.metadata, &d.warnings);
        d.orientation = orient ? o : 1;
        // The decoder's profile comes first and Exiv2's is the fallback. The field is then cleared
        // and filled again only after IccProblem accepts the bytes, so one check covers both
        // sources.
        if (metadata && icc.empty()) icc = d.metadata.icc;
        d.metadata.icc.clear();
        if (metadata && !icc.empty()) {
            const std::string problem = IccProblem(icc);
            if (problem.empty())
                d.metadata.icc = icc;
            else
                d.warnings.push_back(path + ": " + problem + "; the profile is left out");
        }
        d.image = Upright(d.image, d.orientation);
    }
    return d;
}

DecodedPhoto ReadPhotoFile(const std::string& path) {
    return DecodeImage(path, ReadRegularFile(path, kMaxImageFileBytes, "photo"), false, true, true);
}

namespace {

struct PngOut {
    std::string bytes;
    std::vector<std::string>* warnings;
    char fatal[256] = {};
};

void PngWriteError(png_structp png, png_const_charp msg) {
    auto* o = static_cast<PngOut*>(png_get_error_ptr(png));
    std::snprintf(o->fatal, sizeof o->fatal, "%s", msg);
    // Returns control to EncodePngWithMetadata, which throws from its own frame, so no C++
    // exception has to pass through libpng's C code.
    png_longjmp(png, 1);
}

void PngWriteWarning(png_structp png, png_const_charp msg) {
    static_cast<PngOut*>(png_get_error_ptr(png))->warnings->push_back(std::string("PNG encoder: ") + msg);
}

void PngWrite(png_structp png, png_bytep data, size_t n) {
    static_cast<PngOut*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), n);
}

// The output is a string in memory, so there is nothing to flush, but a function is given so that
// libpng does not use its default one.
void PngFlush(png_structp) {}

// A PNG with the metadata written by libpng: the profile in iCCP, EXIF in
// eXIf, XMP in an iTXt chunk (Exiv2 0.27 writes iCCP with an empty profile
// name, which libpng refuses, and drops an iCCP it did not write). 8-bit
// grey, BGR or BGRA.
std::string EncodePngWithMetadata(const std::string& path, const cv::Mat& image, const PhotoMetadata& meta,
                                  std::vector<std::string>* warnings, int compression) {
    PngOut o;
    o.warnings = warnings;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &o, PngWriteError, PngWriteWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw OutputError(path + ": image encoding failed (out of memory)");
    }
    std::vector<png_bytep> rows(static_cast<size_t>(image.rows));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw OutputError(path + ": image encoding failed (" + o.fatal + ")");
    }
    png_set_write_fn(png, &o, PngWrite, PngFlush);
    png_set_compression_level(png, compression);
    const int type = image.channels() == 1   ? PNG_COLOR_TYPE_GRAY
                     : image.channels() == 4 ? PNG_COLOR_TYPE_RGB_ALPHA
                                             : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.cols), static_cast<png_uint_32>(image.rows), 8, type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The profile, EXIF and XMP must be attached before png_write_info, which writes out the
    // chunks that precede the pixels.
    if (!meta.icc.empty())
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(meta.icc.data()), static_cast<png_uint_32>(meta.icc.size()));
    if (!meta.exif.empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(meta.exif.size()),
                       reinterpret_cast<png_bytep>(const_cast<char*>(meta.exif.data())));
    png_text xmp{};
    if (!meta.xmp.empty()) {
        xmp.compression = PNG_ITXT_COMPRESSION_NONE;
        xmp.key = const_cast<char*>("XML:com.adobe.xmp");
        xmp.text = const_cast<char*>(meta.xmp.c_str());
        xmp.itxt_length = meta.xmp.size();
        xmp.lang = const_cast<char*>("");
        xmp.lang_key = const_cast<char*>("");
        png_set_text(png, info, &xmp, 1);
    }
    png_write_info(png, info);
    // Tells libpng that the rows are in BGR order; grey rows have nothing to swap.
    if (image.channels() >= 3) png_set_bgr(png);
    // The cast only satisfies libpng's signature. It converts a copy of each row, so the image is
    // not changed.
    for (int y = 0; y < image.rows; ++y) rows[static_cast<size_t>(y)] = const_cast<png_bytep>(image.ptr(y));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return o.bytes;
}

}  // namespace

std::string EncodeImage(const std::string& path, const cv::Mat& image, const PhotoMetadata* metadata,
                        std::vector<std::string>* warnings, int pngCompression) {
    CheckImageExtension(path);
    // CheckImageExtension has thrown for a path without a known extension, so a dot is certain to
    // be found here.
    std::string ext = Lower(path.substr(path.find_last_of('.')));
    std::vector<uchar> buf;
    std::vector<int> params;
    if (ext == ".png")
        params = {cv::IMWRITE_PNG_COMPRESSION, pngCompression};
    else
        params = {cv::IMWRITE_JPEG_QUALITY, 95};
    std::vector<std::string> messages, local;
    // With no list from the caller, the notes go to a local one and are discarded, which saves a
    // null test at each use.
    std::vector<std::string>& notes = warnings ? *warnings : local;
    // Images of other depths and JPEGs take the Exiv2 path below, as the libpng writer emits 8-bit
    // samples.
    if (ext == ".png" && metadata && !metadata->empty() && image.depth() == CV_8U) {
        std::vector<std::string> encoder;
        std::string png;
        try {
            png = EncodePngWithMetadata(path, image, *metadata, &encoder, pngCompression);
        } catch (const OutputError& e) {
            // libpng checks a profile before it writes it; one it refuses is left out.
            if (metadata->icc.empty()) throw;
            PhotoMetadata without = *metadata;
            without.icc.clear();
            notes.push_back(std::string(e.what()) + "; the input's ICC profile is left out of the PNG");
            png = EncodePngWithMetadata(path, image, without, &encoder, pngCompression);
        }
        for (const std::string& w : encoder) notes.push_back(path + ": " + w);
        return png;
    }
    if (!cv::imencode(ext, image, buf, params)) throw OutputError(path + ": image encoding failed");
    std::string bytes(buf.begin(), buf.end());
    if (!metadata || metadata->empty()) return bytes;

    // Each part alone first, so that one Exiv2 cannot write leaves the others.
    ExivSession session(&messages);
    // Each call starts from the plain encoded bytes and returns a new file, so a failed attempt
    // leaves nothing behind and parts do not pile up between trials.
    auto write = [&](bool exif, bool xmp, bool icc) {
        Exiv2::Image::AutoPtr img = OpenExiv(bytes);
        if (exif && !metadata->exif.empty()) {
            Exiv2::ExifData data;
            Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(metadata->exif.data()),
                                      static_cast<uint32_t>(metadata->exif.size()));
            img->setExifData(data);
        }
        if (xmp && !metadata->xmp.empty()) {
            img->setXmpPacket(metadata->xmp);
            // Makes Exiv2 write the packet just set, instead of building a new one from its parsed
            // properties.
            img->writeXmpFromPacket(true);
        }
        if (icc && !metadata->icc.empty()) {
            Exiv2::DataBuf profile(reinterpret_cast<const Exiv2::byte*>(metadata->icc.data()),
                                   static_cast<long>(metadata->icc.size()));
            img->setIccProfile(profile, true);
        }
        img->writeMetadata();
        Exiv2::BasicIo& io = img->io();
        // The rewritten file is in the image's memory stream; it is read from the start to get all
        // of it.
        io.seek(0, Exiv2::BasicIo::beg);
        const Exiv2::DataBuf out = io.read(static_cast<long>(io.size()));
        return std::string(reinterpret_cast<const char*>(out.pData_), static_cast<size_t>(out.size_));
    };
    // The three parts are tried together first; the trials one by one follow only after that
    // fails.
    try {
        bytes = write(true, true, true);
    } catch (const std::exception& whole) {
        // Find the part at fault: keep each that can be written.
        bool parts[3] = {!metadata->exif.empty(), !metadata->xmp.empty(), !metadata->icc.empty()};
        static const char* kNames[3] = {"EXIF", "XMP", "ICC profile"};
        for (int k = 0; k < 3; ++k) {
            if (!parts[k]) continue;
            try {
                // The result is discarded, since only whether it throws matters. If XMP alone
                // fails, parts becomes true, false, true, and the final call writes EXIF and the
                // profile.
                write(k == 0, k == 1, k == 2);
            } catch (const std::exception& e) {
                parts[k] = false;
                notes.push_back(path + ": the input's " + kNames[k] + " cannot be written into this " +
                                (ext == ".png" ? "PNG" : "JPEG") + " (" + e.what() + "); left out");
            }
        }
        try {
            bytes = write(parts[0], parts[1], parts[2]);
        } catch (const std::exception& e) {
            notes.push_back(path + ": the input's metadata cannot be written (" + e.what() + "); left out");
            // Parts that work alone may still fail together; then the image goes out without
            // metadata, because losing the picture would be worse.
            bytes.assign(buf.begin(), buf.end());
        }
    }
    for (const std::string& m : messages) notes.push_back(path + ": " + m);
    return bytes;
}

// Returns the metadata as the file holds it: the orientation is not reset, the thumbnail stays,
// and the profile is not checked by IccProblem. A read fault throws here, where ReadMetadata would
// only warn, and Exiv2's messages are dropped.
PhotoMetadata ReadStoredMetadata(const std::string& bytes) {
    PhotoMetadata m;
    std::vector<std::string> messages;
    try {
        ExivSession session(&messages);
        Exiv2::Image::AutoPtr img = OpenExiv(bytes);
        img->readMetadata();
        img->writeXmpFromPacket(true);  // xmpPacket() as stored, not serialised again
        m.exif = EncodeExif(img->exifData());
        m.xmp = img->xmpPacket();
        if (img->iccProfileDefined())
            m.icc.assign(reinterpret_cast<const char*>(img->iccProfile()->pData_),
                         static_cast<size_t>(img->iccProfile()->size_));
    } catch (const std::exception& e) {
        throw InputError(std::string("metadata unreadable: ") + e.what());
    }
    return m;
}

}  // namespace enhance
