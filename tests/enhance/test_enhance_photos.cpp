// Photos as cameras and folders give them, through vimora-enhance --batch:
// the eight EXIF orientations come out upright and equal with their EXIF,
// XMP and ICC profile carried over; odd kinds of photo and damaged metadata
// are enhanced or refused with what was found; hostile folder entries are
// skipped or failed with a reason, without a hang; a full disk leaves an
// accurate summary.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <jpeglib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <cstdio>
#include <map>
#include <set>

#include "capture/photo_file.h"
#include "enhance_test_util.h"

namespace {

namespace fs = std::filesystem;
using enhance_test::RunProgram;
using enhance_test::TempDir;
using enhance_test::ToolRun;
using nlohmann::json;

std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Every case runs under a time limit: a read that blocks fails the test
// instead of hanging it.
ToolRun Batch(const fs::path& in, const fs::path& out, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {ENHANCE_HANG_SECONDS, ENHANCE_TOOL, "--batch", in.string(), "--out",
                                     out.string(),         "--jobs",     "3"};
    args.insert(args.end(), more.begin(), more.end());
    return RunProgram("timeout", args);
}

std::map<std::string, json> ResultsByName(const json& summary) {
    std::map<std::string, json> by;
    for (const json& r : summary["results"]) by[r["name"].get<std::string>()] = r;
    return by;
}

// The smallest ICC profile Exiv2 and libpng take: a header that gives its
// own size, the 'acsp' signature and the D50 illuminant, and no tags.
std::string IccProfile(uint32_t declared = 132) {
    std::string p(132, '\0');
    for (int k = 0; k < 4; ++k) p[static_cast<size_t>(k)] = static_cast<char>(declared >> (24 - 8 * k));
    p.replace(8, 4, std::string("\x02\x10\x00\x00", 4));
    p.replace(12, 4, "mntr");
    p.replace(16, 4, "RGB ");
    p.replace(20, 4, "XYZ ");
    p.replace(36, 4, "acsp");
    p.replace(68, 12, std::string("\x00\x00\xF6\xD6\x00\x01\x00\x00\x00\x00\xD3\x2D", 12));  // D50
    return p;
}

std::string XmpPacket(size_t padding = 0) {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:creator><rdf:Seq>"
           "<rdf:li>A. Photographer</rdf:li></rdf:Seq></dc:creator></rdf:Description></rdf:RDF></x:xmpmeta>" +
           std::string(padding, ' ') + "<?xpacket end=\"w\"?>";
}

const std::map<std::string, std::string> kExifFields = {
    {"Exif.Image.Make", "Vimora Test"},
    {"Exif.Image.Model", "Desk 1"},
    {"Exif.Image.Artist", "A. Photographer"},
    {"Exif.Image.Copyright", "(c) 2027 A. Photographer"},
    {"Exif.Photo.DateTimeOriginal", "2027:01:04 10:00:00"},
};

struct Metadata {
    int orientation = 1;          // 0: none
    std::string orientationText;  // instead of orientation when not empty (an odd value)
    std::string xmp = XmpPacket();
    std::string icc = IccProfile();
    bool thumbnailPastTheEnd = false;
};

// The photo encoded by the extension of path, with EXIF (the fields above and
// the orientation), XMP and ICC profile written in by Exiv2.
void WritePhoto(const fs::path& path, const cv::Mat& image, const Metadata& m) {
    std::vector<uchar> buf;
    ASSERT_TRUE(cv::imencode(path.extension().string(), image, buf, {cv::IMWRITE_JPEG_QUALITY, 95}));
    Exiv2::Image::AutoPtr img = Exiv2::ImageFactory::open(buf.data(), static_cast<long>(buf.size()));
    Exiv2::ExifData exif;
    for (const auto& [key, value] : kExifFields) exif[key] = value;
    if (!m.orientationText.empty()) {
        Exiv2::UShortValue v;
        v.read(m.orientationText);
        exif.add(Exiv2::ExifKey("Exif.Image.Orientation"), &v);
    } else if (m.orientation) {
        exif["Exif.Image.Orientation"] = uint16_t(m.orientation);
    }
    if (m.thumbnailPastTheEnd) {
        exif["Exif.Thumbnail.Compression"] = uint16_t(6);
        exif["Exif.Thumbnail.JPEGInterchangeFormat"] = uint32_t(0x7FFFFF00);
        exif["Exif.Thumbnail.JPEGInterchangeFormatLength"] = uint32_t(5000);
    }
    img->setExifData(exif);
    if (!m.xmp.empty()) {
        img->setXmpPacket(m.xmp);
        img->writeXmpFromPacket(true);
    }
    if (!m.icc.empty()) {
        Exiv2::DataBuf icc(reinterpret_cast<const Exiv2::byte*>(m.icc.data()), static_cast<long>(m.icc.size()));
        img->setIccProfile(icc, false);
    }
    img->writeMetadata();
    Exiv2::BasicIo& io = img->io();
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf out = io.read(static_cast<long>(io.size()));
    WriteBytes(path, std::string(reinterpret_cast<const char*>(out.pData_), static_cast<size_t>(out.size_)));
}

// A CMYK JPEG, which OpenCV cannot write.
void WriteCmykJpeg(const fs::path& path, int w, int h) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(w) * 4, 128);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    WriteBytes(path, std::string(reinterpret_cast<char*>(mem), size));
    free(mem);
}

// The stored form of an upright photo that orientation k turns upright.
cv::Mat StoredFor(const cv::Mat& upright, int k) {
    cv::Mat s;
    switch (k) {
        case 2:
            cv::flip(upright, s, 1);
            break;
        case 3:
            cv::flip(upright, s, -1);
            break;
        case 4:
            cv::flip(upright, s, 0);
            break;
        case 5:
            cv::transpose(upright, s);
            break;
        case 6:  // shown turned a quarter clockwise
            cv::rotate(upright, s, cv::ROTATE_90_COUNTERCLOCKWISE);
            break;
        case 7:
            cv::transpose(upright, s);
            cv::flip(s, s, -1);
            break;
        case 8:
            cv::rotate(upright, s, cv::ROTATE_90_CLOCKWISE);
            break;
        default:
            s = upright.clone();
    }
    return s;
}

std::map<std::string, std::string> ExifOf(const enhance::PhotoMetadata& m) {
    std::map<std::string, std::string> out;
    if (m.exif.empty()) return out;
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(m.exif.data()),
                              static_cast<uint32_t>(m.exif.size()));
    for (const Exiv2::Exifdatum& d : exif) out[d.key()] = d.toString();
    return out;
}

std::string LogOf(const fs::path& out, const std::string& name) { return ReadBytes(out / "logs" / (name + ".log")); }

// The sample photo as the folder's photographer took it: upright.
cv::Mat Upright() { return cv::imread((enhance_test::Samples() / "portrait.jpg").string(), cv::IMREAD_COLOR); }

// Folder of photos without mask files (--auto): each EXIF orientation of
// one photo (lossless PNG, so that the eight are the same pixels), the
// phone's orientations 6 and 8 as JPEG, odd kinds of photo, damaged
// metadata.
TEST(EnhancePhotos, OrientationsKindsAndDamagedMetadata) {
    TempDir tmp;
    const fs::path in = tmp / "in", out = tmp / "out";
    fs::create_directories(in);
    const cv::Mat up = Upright();
    ASSERT_FALSE(up.empty());
    for (int k = 1; k <= 8; ++k) {
        Metadata m;
        m.orientation = k;
        WritePhoto(in / ("o" + std::to_string(k) + ".png"), StoredFor(up, k), m);
    }
    for (int k : {6, 8}) {
        Metadata m;
        m.orientation = k;
        WritePhoto(in / ("phone" + std::to_string(k) + ".jpg"), StoredFor(up, k), m);
    }
    cv::Mat odd = up(cv::Rect(0, 0, 511, 599)).clone(), grey, deep, alpha;
    WritePhoto(in / "odd.jpg", odd, Metadata());
    cv::cvtColor(up, grey, cv::COLOR_BGR2GRAY);
    cv::imwrite((in / "grey.png").string(), grey);
    up.convertTo(deep, CV_16UC3, 257.0);
    cv::imwrite((in / "deep.png").string(), deep);
    cv::cvtColor(up, alpha, cv::COLOR_BGR2BGRA);
    cv::imwrite((in / "alpha.png").string(), alpha);
    WriteCmykJpeg(in / "cmyk.jpg", 512, 600);
    {
        Metadata m;
        m.orientationText = "9";
        WritePhoto(in / "orient9.jpg", up, m);
    }
    {
        Metadata m;
        m.thumbnailPastTheEnd = true;
        WritePhoto(in / "thumb.jpg", up, m);
    }
    {
        Metadata m;
        m.xmp = XmpPacket(64 * 1024);  // fits a PNG, not a JPEG segment
        WritePhoto(in / "bigxmp.png", up, m);
    }
    {
        Metadata m;
        m.icc = IccProfile(4000);  // the header gives 4000 bytes, the profile has 132
        WritePhoto(in / "badicc.jpg", up, m);
    }

    const ToolRun run = Batch(in, out, {"--auto"});
    ASSERT_NE(run.exitCode, 124) << "timed out\n" << run.output;
    const json summary = enhance_test::ReadJson(out / "summary.json");
    auto results = ResultsByName(summary);
    auto outcome = [&](const std::string& name) { return results[name]["outcome"].get<std::string>(); };

    // Upright and equal: the eight orientations give one photo.
    const cv::Mat first = cv::imread((out / "o1.enhanced.jpg").string(), cv::IMREAD_COLOR);
    ASSERT_EQ(outcome("o1"), "enhanced") << summary.dump(2) << LogOf(out, "o1");
    ASSERT_EQ(first.size(), up.size());
    for (int k = 1; k <= 8; ++k) {
        const std::string name = "o" + std::to_string(k);
        SCOPED_TRACE(name);
        ASSERT_EQ(outcome(name), "enhanced") << LogOf(out, name);
        const cv::Mat got = cv::imread((out / (name + ".enhanced.jpg")).string(), cv::IMREAD_COLOR);
        ASSERT_EQ(got.size(), up.size());
        EXPECT_EQ(cv::norm(got, first, cv::NORM_INF), 0.0);
    }
    // The phone's JPEGs: decoded from another encoding, so close, not equal;
    // a wrong turn would be far off (or of the wrong shape).
    for (const char* name : {"phone6", "phone8"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(outcome(name), "enhanced") << LogOf(out, name);
        const cv::Mat got = cv::imread((out / (std::string(name) + ".enhanced.jpg")).string(), cv::IMREAD_COLOR);
        ASSERT_EQ(got.size(), up.size());
        cv::Mat diff;
        cv::absdiff(got, first, diff);
        EXPECT_LT(cv::mean(diff)[0], 3.0);
    }
    // The metadata read back: the input's fields, orientation 1, no thumbnail.
    for (const std::string name : {"o1", "o6", "o7", "phone6", "phone8"}) {
        SCOPED_TRACE(name);
        const enhance::PhotoMetadata m = enhance::ReadStoredMetadata(ReadBytes(out / (name + ".enhanced.jpg")));
        const auto exif = ExifOf(m);
        for (const auto& [key, value] : kExifFields) EXPECT_EQ(exif.count(key) ? exif.at(key) : "", value) << key;
        EXPECT_EQ(exif.count("Exif.Image.Orientation") ? exif.at("Exif.Image.Orientation") : "", "1");
        EXPECT_EQ(m.xmp, XmpPacket());
        EXPECT_EQ(m.icc, IccProfile());
    }

    // Odd kinds: enhanced, or refused naming what was found.
    for (const char* name : {"odd", "grey", "deep", "alpha"})
        EXPECT_EQ(outcome(name), "enhanced") << name << LogOf(out, name);
    EXPECT_NE(LogOf(out, "alpha").find("alpha channel was dropped"), std::string::npos) << LogOf(out, "alpha");
    const cv::Mat oddOut = cv::imread((out / "odd.enhanced.jpg").string(), cv::IMREAD_COLOR);
    EXPECT_EQ(oddOut.size(), cv::Size(511, 599));
    EXPECT_EQ(outcome("cmyk"), "failed");
    // The closing line names the most common fault and what changes it.
    EXPECT_NE(
        run.output.find("1 failed; most often (1 of 1): a CMYK JPEG (4 ink channels) - the photo converted to RGB"),
        std::string::npos)
        << run.output;
    EXPECT_NE(results["cmyk"]["reason"].get<std::string>().find("a CMYK JPEG (4 ink channels)"), std::string::npos)
        << results["cmyk"].dump();

    // Damaged metadata: enhanced upright with the broken part left out and
    // a warning in the photo's log.
    struct Damaged {
        const char* name;
        const char* warning;  // in the log; empty: none asked for
    };
    for (const Damaged& d : {Damaged{"orient9", "EXIF orientation 9 is not one of 1-8"}, Damaged{"thumb", ""},
                             Damaged{"bigxmp", "XMP cannot be written into this JPEG"},
                             Damaged{"badicc", "an ICC profile of 132 bytes whose header gives 4000 bytes"}}) {
        SCOPED_TRACE(d.name);
        const std::string log = LogOf(out, d.name);
        ASSERT_EQ(outcome(d.name), "enhanced") << log;
        if (*d.warning) {
            EXPECT_NE(log.find(d.warning), std::string::npos) << log;
        }
        const std::string bytes = ReadBytes(out / (std::string(d.name) + ".enhanced.jpg"));
        const cv::Mat got = cv::imread((out / (std::string(d.name) + ".enhanced.jpg")).string(), cv::IMREAD_COLOR);
        EXPECT_EQ(got.size(), up.size());
        const enhance::PhotoMetadata m = enhance::ReadStoredMetadata(bytes);
        const auto exif = ExifOf(m);
        EXPECT_EQ(exif.count("Exif.Image.Make") ? exif.at("Exif.Image.Make") : "", "Vimora Test");
        EXPECT_EQ(exif.count("Exif.Thumbnail.JPEGInterchangeFormat"), 0u);
        if (std::string(d.name) == "bigxmp") {
            EXPECT_TRUE(m.xmp.empty());
        }
        if (std::string(d.name) == "badicc") {
            EXPECT_TRUE(m.icc.empty());
        }
        if (std::string(d.name) == "orient9") {  // taken as stored, which is upright here
            cv::Mat diff;
            cv::absdiff(got, first, diff);
            EXPECT_LT(cv::mean(diff)[0], 3.0);
        }
    }

    // A PNG output carries the same (that libpng reads a real profile from it
    // without a word is shown by the package's tests; this one has no tags).
    const ToolRun png = RunProgram(ENHANCE_TOOL, {(in / "o6.png").string(), "--auto", "-o", (tmp / "o6.png").string()});
    ASSERT_EQ(png.exitCode, 0) << png.output;
    const enhance::DecodedPhoto back = enhance::ReadPhotoFile((tmp / "o6.png").string());
    EXPECT_EQ(back.metadata.icc, IccProfile());
    EXPECT_EQ(back.metadata.xmp, XmpPacket());
    EXPECT_EQ(ExifOf(back.metadata).at("Exif.Image.Artist"), "A. Photographer");
    EXPECT_EQ(cv::norm(back.image, cv::imread((out / "o6.enhanced.jpg").string()), cv::NORM_INF) < 40, true);

    // --strip-metadata: none at all.
    const ToolRun one = RunProgram(
        ENHANCE_TOOL, {(in / "o6.png").string(), "--auto", "--strip-metadata", "-o", (tmp / "bare.jpg").string()});
    ASSERT_EQ(one.exitCode, 0) << one.output;
    EXPECT_TRUE(enhance::ReadStoredMetadata(ReadBytes(tmp / "bare.jpg")).empty());
    EXPECT_EQ(cv::norm(cv::imread((tmp / "bare.jpg").string()), first, cv::NORM_INF), 0.0);
}

// Copies the sample with its masks and faces into dir as NAME.EXT.
void AddPhoto(const fs::path& dir, const std::string& name, const std::string& ext = ".jpg") {
    const fs::path s = enhance_test::Samples();
    if (ext == ".jpg")
        fs::copy_file(s / "portrait.jpg", dir / (name + ext));
    else
        cv::imwrite((dir / (name + ext)).string(), cv::imread((s / "portrait.jpg").string()));
    for (const char* side : {".mask.png", ".skin.png", ".faces.json"})
        fs::copy_file(s / (std::string("portrait") + side), dir / (name + side), fs::copy_options::overwrite_existing);
}

// Every entry under root with its size (links not followed: the folder
// holds loops).
void Walk(const fs::path& root, const fs::path& rel, std::set<std::string>* names) {
    DIR* d = ::opendir((root / rel).c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st {};
        ::lstat((root / rel / n).c_str(), &st);
        names->insert((rel / n).string() + " " + std::to_string(st.st_size));
        if (S_ISDIR(st.st_mode)) Walk(root, rel / n, names);
    }
    ::closedir(d);
}

std::set<std::string> TreeOf(const fs::path& root) {
    std::set<std::string> names;
    Walk(root, "", &names);
    return names;
}

// Hostile entries beside good photos: each skipped or failed with its
// reason, the good ones enhanced, nothing read that blocks, nothing written
// outside the output folder.
TEST(EnhancePhotos, HostileFolderEntries) {
    TempDir tmp;
    const fs::path in = tmp / "in", out = tmp / "out";
    fs::create_directories(in);
    AddPhoto(in, "good");
    AddPhoto(in, "same", ".jpg");
    AddPhoto(in, "same", ".png");
    ASSERT_EQ(::mkfifo((in / "fifo.jpg").c_str(), 0644), 0);
    AddPhoto(in, "fifomask");
    fs::remove(in / "fifomask.mask.png");
    ASSERT_EQ(::mkfifo((in / "fifomask.mask.png").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", in / "device.jpg");
    fs::create_directories(in / "folder.jpg");
    fs::create_symlink("loop2.jpg", in / "loop1.jpg");
    fs::create_symlink("loop1.jpg", in / "loop2.jpg");
    fs::create_symlink("nowhere.jpg", in / "dangling.jpg");
    WriteBytes(in / "bad\xff"
                    "name.jpg",
               ReadBytes(enhance_test::Samples() / "portrait.jpg"));
    AddPhoto(in, "flipped");
    {
        std::string b = ReadBytes(in / "flipped.jpg");
        b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0xFF);
        WriteBytes(in / "flipped.jpg", b);
    }
    AddPhoto(in, "truncated");
    {
        const std::string b = ReadBytes(in / "truncated.jpg");
        WriteBytes(in / "truncated.jpg", b.substr(0, b.size() * 2 / 3));
    }
    const std::set<std::string> before = TreeOf(tmp.path);

    const ToolRun run = Batch(in, out);
    ASSERT_NE(run.exitCode, 124) << "timed out\n" << run.output;
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const json summary = enhance_test::ReadJson(out / "summary.json");
    auto results = ResultsByName(summary);
    // Each photo once, same.jpg and same.png apart.
    EXPECT_EQ(summary["results"].size(), results.size());
    struct Want {
        const char* name;
        const char* outcome;
        const char* reason;
    };
    for (const Want& w :
         {Want{"good", "enhanced", ""}, Want{"same.jpg", "enhanced", ""}, Want{"same.png", "enhanced", ""},
          Want{"fifomask", "failed", "fifomask.mask.png: is a FIFO (named pipe), not a regular file"},
          Want{"flipped", "failed", "damaged JPEG, pixels lost: Corrupt JPEG data"},
          Want{"truncated", "failed", "truncated JPEG, pixels lost: Premature end of JPEG file"}}) {
        SCOPED_TRACE(w.name);
        ASSERT_EQ(results.count(w.name), 1u) << summary.dump(2);
        EXPECT_EQ(results[w.name]["outcome"], w.outcome) << results[w.name].dump();
        if (*w.reason) {
            EXPECT_NE(results[w.name]["reason"].get<std::string>().find(w.reason), std::string::npos)
                << results[w.name].dump();
        }
    }
    EXPECT_EQ(results.size(), 6u) << summary.dump(2);
    EXPECT_TRUE(fs::exists(out / "same.jpg.enhanced.jpg"));
    EXPECT_TRUE(fs::exists(out / "same.png.enhanced.jpg"));
    std::map<std::string, std::string> skipped;
    for (const json& s : summary["skipped"])
        skipped[fs::path(s["entry"].get<std::string>()).filename().string()] = s["reason"];
    const std::map<std::string, std::string> wantSkipped = {
        {"fifo.jpg", "a FIFO (named pipe), not a regular file"},
        {"device.jpg", "a character device, not a regular file"},
        {"folder.jpg", "a directory, not a regular file"},
        {"loop1.jpg", "a symbolic-link loop"},
        {"loop2.jpg", "a symbolic-link loop"},
        {"dangling.jpg", "a dangling symbolic link"},
        {"bad\\xFFname.jpg", "the name is not valid UTF-8 text; rename the file"},
    };
    EXPECT_EQ(skipped, wantSkipped) << summary["skipped"].dump(2);
    EXPECT_NE(run.output.find("fifo.jpg: skipped: a FIFO"), std::string::npos) << run.output;

    // Nothing outside the output folder.
    std::set<std::string> after = TreeOf(tmp.path);
    for (auto it = after.begin(); it != after.end();) it = it->rfind("out", 0) == 0 ? after.erase(it) : std::next(it);
    EXPECT_EQ(after, before);

    // Run again into the same folder: its own files are replaced; a file of
    // the user's there is not.
    EXPECT_NE(Batch(in, out).exitCode, 124);
    fs::create_directories(tmp / "mine");
    WriteBytes(tmp / "mine" / "index.html", "<p>my own page</p>");
    const ToolRun refused = Batch(in, tmp / "mine");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("index.html: exists and was not written by a batch"), std::string::npos)
        << refused.output;
    EXPECT_EQ(ReadBytes(tmp / "mine" / "index.html"), "<p>my own page</p>");
    EXPECT_FALSE(fs::exists(tmp / "mine" / "summary.json"));

    // A photo its user cannot read: the batch run as nobody, where the test
    // runs as root (root reads every file).
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) return;
    // Root of a user namespace that maps no other user (the cross build's
    // test run) cannot become nobody.
    if (RunProgram("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "true"}).exitCode != 0) {
        std::printf("the unreadable-photo case is not run: this root cannot switch to user nobody\n");
        return;
    }
    const fs::path u = tmp / "nobody";
    fs::create_directories(u / "in");
    AddPhoto(u / "in", "open");
    AddPhoto(u / "in", "locked");
    for (const fs::path& p : {tmp.path, u, u / "in"}) fs::permissions(p, fs::perms::all);
    for (const auto& e : fs::directory_iterator(u / "in")) fs::permissions(e.path(), fs::perms::all);
    fs::permissions(u / "in" / "locked.jpg", fs::perms::none);
    const ToolRun locked =
        RunProgram("timeout", {ENHANCE_HANG_SECONDS, "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                               "env", "POCL_CACHE_DIR=" + (u / "pocl").string(), ENHANCE_TOOL, "--batch",
                               (u / "in").string(), "--out", (u / "out").string()});
    ASSERT_EQ(locked.exitCode, 0) << locked.output;
    const json lockedSummary = enhance_test::ReadJson(u / "out" / "summary.json");
    ASSERT_EQ(lockedSummary["skipped"].size(), 1u) << lockedSummary.dump(2);
    EXPECT_EQ(lockedSummary["skipped"][0]["reason"], "cannot be read (Permission denied)");
    EXPECT_EQ(ResultsByName(lockedSummary)["open"]["outcome"], "enhanced");
}

// An output folder on a small file system that fills up: the summary still
// says which photos were written and which failed and why.
TEST(EnhancePhotos, FullDiskLeavesAnAccurateSummary) {
    TempDir tmp;
    const fs::path in = tmp / "in", out = tmp / "out";
    fs::create_directories(in);
    fs::create_directories(out);
    for (int k = 0; k < 12; ++k) AddPhoto(in, "p" + std::to_string(k));
    if (::geteuid() != 0 || ::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=1200k") != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{out};

    const ToolRun run = Batch(in, out);
    ASSERT_NE(run.exitCode, 124) << run.output;
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const json summary = enhance_test::ReadJson(out / "summary.json");
    ASSERT_TRUE(summary.is_object()) << run.output;
    EXPECT_EQ(summary["photos"], 12);
    EXPECT_EQ(summary["pending"], 0);
    int enhanced = 0, failed = 0;
    for (const json& r : summary["results"]) {
        const std::string name = r["name"];
        SCOPED_TRACE(name);
        const bool written = cv::imread((out / (name + ".enhanced.jpg")).string()).size() == cv::Size(512, 600);
        if (r["outcome"] == "enhanced") {
            ++enhanced;
            EXPECT_TRUE(written);
        } else {
            ++failed;
            EXPECT_EQ(r["outcome"], "failed");
            EXPECT_NE(r["reason"].get<std::string>().find("No space left on device"), std::string::npos) << r.dump();
        }
    }
    EXPECT_GT(failed, 0) << summary.dump(2);
    EXPECT_EQ(summary["enhanced"], enhanced);
    EXPECT_EQ(summary["failed"], failed);
}

}  // namespace
