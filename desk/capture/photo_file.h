// A photo file as a viewer shows it: read once into memory from a regular
// file, its pixels decoded by libjpeg or libpng with every decoder message
// kept, turned upright by its EXIF orientation, and its metadata (EXIF, XMP,
// ICC profile) kept through Exiv2 to go on to the enhanced photo.
#pragma once

#include <opencv2/core.hpp>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace enhance {

// The metadata an enhanced photo carries on from its input, as the input
// held it but for what no longer describes the upright output: the EXIF
// block (TIFF-structured, as Exiv2 encodes it) with orientation 1, the pixel
// dimensions of the upright photo and no embedded thumbnail; the XMP packet
// as it was; the ICC profile's bytes. Parts that were damaged are left out.
struct PhotoMetadata {
    std::string exif, xmp, icc;
    bool empty() const { return exif.empty() && xmp.empty() && icc.empty(); }
};

struct DecodedPhoto {
    cv::Mat image;                      // 8-bit BGR (or grey for ReadMaskImage), upright
    int orientation = 1;                // the EXIF orientation applied (1 when none or not 1-8)
    cv::Size stored;                    // the size as stored, before the orientation
    PhotoMetadata metadata;             // empty unless asked for
    std::vector<std::string> warnings;  // decoder and metadata messages that lost nothing of the pixels
};

// What a file of this mode is, for a message: "a directory", "a FIFO
// (named pipe)", "a character device", "a block device", "a socket" or "not a
// regular file".
std::string FileKindOf(mode_t mode);

// The bytes of a regular file, at most maxBytes of them. A FIFO, device,
// socket or directory is refused before anything reads from it (it is opened
// without blocking); so is a larger file. Throws InputError naming the path,
// what the file is (what: "photo", "portrait mask") and the fault.
std::string ReadRegularFile(const std::string& path, std::uintmax_t maxBytes, const std::string& what);

// Largest photo or mask file read (a 64-megapixel 16-bit PNG stored raw).
constexpr std::uintmax_t kMaxImageFileBytes = 1ULL << 30;

// Decodes a JPEG or PNG held in bytes (path names it in messages). Colour
// photos come back 8-bit BGR: grey is widened, 16-bit scaled to 8, a
// palette expanded, an alpha channel dropped (with a warning); a CMYK JPEG
// is refused. grey: 8-bit grey instead (for masks). A decoder message that
// means lost pixels (premature end, corrupt data, CRC errors) fails the
// decoding with the decoder's words; others go into warnings. Sizes beyond
// the enhancer's limits are refused before the pixels are decoded.
// orient: apply the EXIF orientation; metadata: keep the metadata. Throws
// InputError.
DecodedPhoto DecodeImage(const std::string& path, const std::string& bytes, bool grey, bool orient, bool metadata);

// Reads and decodes a photo file (upright, with its metadata).
DecodedPhoto ReadPhotoFile(const std::string& path);

// The encoded bytes of an image (by the extension of path: .jpg, .jpeg,
// .png) with the metadata written in through Exiv2. A part Exiv2 cannot
// write into this format (an XMP packet too large for a JPEG segment, a
// profile it does not take) is left out with a line in warnings. Throws
// OutputError when the image cannot be encoded. PNG at zlib level
// pngCompression.
std::string EncodeImage(const std::string& path, const cv::Mat& image, const PhotoMetadata* metadata,
                        std::vector<std::string>* warnings, int pngCompression = 9);

// The metadata of an encoded image as Exiv2 reads it back (for tests and the
// package): EXIF, XMP and ICC in the form PhotoMetadata holds them, without
// the changes ReadPhotoFile makes. Throws InputError when Exiv2 cannot read it.
PhotoMetadata ReadStoredMetadata(const std::string& bytes);

}  // namespace enhance
