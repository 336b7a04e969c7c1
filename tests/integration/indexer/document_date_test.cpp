// Dating pictures through the EXIF queries: stand-in "magick" and "identify" scripts handed over as
// the ImageMagick programs, and the real ImageMagick on real pictures.
#include "indexer/document_date.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "indexer/ocr.h"
#include "platform/process.h"
#include "platform/temp_dir.h"
#include "support/test_kit.h"

namespace quelvora::indexer {
namespace {
namespace fs = std::filesystem;

using test_support::read_file;

// A minimal big-endian EXIF block: IFD0 pointing to an EXIF IFD holding DateTimeOriginal.
std::string exif_block(const std::string& date_time) {
  std::string out = std::string("MM\0*", 4);
  auto u16 = [&](unsigned v) {
    out += char(v >> 8);
    out += char(v & 0xFF);
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  };
  u32(8);
  u16(1), u16(0x8769), u16(4), u32(1), u32(26), u32(0);
  u16(1), u16(0x9003), u16(2), u32(std::uint32_t(date_time.size() + 1)), u32(44), u32(0);
  out += date_time;
  out += '\0';
  return out;
}

// The JPEG with an APP1 EXIF segment holding `date_time` right after its start marker.
void add_exif_to_jpeg(const fs::path& jpeg, const std::string& date_time) {
  std::string bytes = read_file(jpeg);
  const std::string payload = std::string("Exif\0\0", 6) + exif_block(date_time);
  const std::size_t length = payload.size() + 2;
  std::string segment = "\xFF\xE1";
  segment += char(length >> 8);
  segment += char(length & 0xFF);
  bytes.insert(2, segment + payload);
  std::ofstream(jpeg, std::ios::binary | std::ios::trunc) << bytes;
}

std::string run_text(const platform::Command& cmd) {
  auto r = platform::run_with_timeout(cmd, 60);
  return r ? r->stdout_text : std::string("(did not run)");
}

class PictureDateTest : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / "bin"); }

  // A stand-in that logs its name and arguments, then runs `body`; nullptr leaves it missing.
  void stub(const std::string& name, const char* body) {
    fs::path p = dir_ / "bin" / name;
    fs::remove(p);
    if (body == nullptr) return;
    std::ofstream(p) << "#!/bin/sh\necho " << name << " \"$@\" >> " << calls().native() << "\n"
                     << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  fs::path calls() const { return dir_ / "calls"; }
  // The stand-ins that exist, as the ImageMagick to ask.
  ImageMagickPrograms stubs() const {
    auto named = [&](const char* name) {
      const fs::path p = dir_ / "bin" / name;
      return fs::exists(p) ? p.native() : std::string();
    };
    return ImageMagickPrograms{named("magick"), "", named("identify")};
  }
  // A picture whose first bytes say what its extension says (only those are asked about).
  fs::path picture(const std::string& name) {
    const fs::path p = dir_ / name;
    const std::string ext = fs::path(name).extension().native();
    const bool png = ext == ".png" || ext == ".Png";
    std::ofstream(p, std::ios::binary) << (png ? "\x89PNG\r\n\x1a\n" : "\xFF\xD8\xFF\xE0 JFIF");
    return p;
  }

  test_support::TempDir tmp_{"qv-dates"};
  const fs::path dir_ = tmp_.path();
  // The tests put their stand-ins first on PATH; put back after each.
  test_support::ScopedEnv path_{"PATH", std::getenv("PATH")};
};

TEST_F(PictureDateTest, ExifQueriesAndTheirPrecedence) {
  struct Case {
    const char* name;
    const char* magick;  // script body, nullptr: not installed
    const char* identify;
    const char* filename;
    const char* extension;
    const char* text;
    const char* date;  // nullptr: none
    const char* source;
    const char* ran;  // programs run, in order
  };
  const Case cases[] = {
      {"magick answers", "printf '2021:07:04 18:30:00\\n'", "echo 1999:01:01 00:00:00", "photo.JPG",
       "JPG", "", "2021-07-04", "exif", "magick"},
      {"no magick", nullptr, "echo 2003:12:04 06:46:52", "photo.jpeg", "Jpeg", "", "2003-12-04",
       "exif", "identify"},
      {"exit code is not judged", "echo 2010:10:10 10:10:10; exit 1", nullptr, "a.jpeg", "jpeg", "",
       "2010-10-10", "exif", "magick"},
      {"text search on what EXIF printed", "echo 'taken 14.05.2022 somewhere'", nullptr, "a.jpg",
       "jpg", "", "2022-05-14", "exif", "magick"},
      {"nothing usable, then the name", "printf '  \\n'", "echo 0000:00:00 00:00:00",
       "IMG_20230514_123456.jpg", "jpg", "", "2023-05-14", "filename", "magick identify"},
      {"magick fails to print, identify answers", "echo oops >&2; exit 1",
       "echo 2008:05:30 15:56:01", "IMG_20230514.jpg", "jpg", "", "2008-05-30", "exif",
       "magick identify"},
      {"a picture's OCR text is not searched", "true", "true", "scan.jpg", "jpg",
       "dated 2020-01-15", nullptr, nullptr, "magick identify"},
      // A PNG's date is read from its chunks by the confined reader; ImageMagick is not asked.
      {"a PNG asks no ImageMagick", "echo 2021:07:04 18:30:00", "echo 2021:07:04 18:30:00",
       "scan.png", "png", "dated 2020-01-15", nullptr, nullptr, ""},
      {"documents run no query", "echo 2021:07:04 18:30:00", "echo 2021:07:04 18:30:00", "a.pdf",
       "pdf", "", nullptr, nullptr, ""},
      {"a date and time that is not real", "echo 2023:02:30 10:00:00", "echo 2023:13:01 10:00:00",
       "a.jpg", "jpg", "", nullptr, nullptr, "magick identify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub("magick", c.magick);
    stub("identify", c.identify);
    fs::remove(calls());
    fs::path path = picture(c.filename);
    DocumentDate d = detect_document_date(path.native(), c.filename, c.extension, c.text, stubs());
    EXPECT_EQ(d.document_date.value_or("none"), c.date ? c.date : "none");
    EXPECT_EQ(d.date_source.value_or("none"), c.source ? c.source : "none");
    std::string ran;
    std::istringstream log(read_file(calls()));
    for (std::string line; std::getline(log, line);) {
      ran += (ran.empty() ? "" : " ") + line.substr(0, line.find(' '));
    }
    EXPECT_EQ(ran, c.ran);
  }
  // The exact queries: the coder named by the bytes, the file through its descriptor.
  stub("magick", "true");
  stub("identify", "true");
  {
    fs::remove(calls());
    const fs::path path = picture("a b.jpg");
    (void)detect_document_date(path.native(), "a b.jpg", "jpg", "", stubs());
    // A JPEG's date is read without decoding its pixels.
    const std::string query = "-ping -format %[EXIF:DateTimeOriginal] jpeg:/proc/self/fd/N\n";
    std::string log = std::regex_replace(read_file(calls()), std::regex("/fd/[0-9]+"), "/fd/N");
    EXPECT_EQ(log, "magick identify " + query + "identify " + query);
  }
  // A "picture" whose bytes are another kind (an SVG drawing other files) is never handed over.
  fs::remove(calls());
  std::ofstream(dir_ / "drawing.png") << "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  DocumentDate d =
      detect_document_date((dir_ / "drawing.png").native(), "drawing.png", "png", "", stubs());
  EXPECT_FALSE(d.document_date);
  EXPECT_FALSE(fs::exists(calls()));
}

TEST_F(PictureDateTest, HangingMagickIsKilledAndIdentifyAsked) {
  stub("magick", "sleep 30");
  stub("identify", "echo 2001:10:02 14:57:31");
  DocumentDate d = detect_document_date(picture("a.jpg").native(), "a.jpg", "jpg", "", stubs());
  EXPECT_EQ(d.document_date, "2001-10-02");
  EXPECT_EQ(d.date_source, "exif");
}

// The real ImageMagick (Debian's has no "magick", so "identify" answers).
TEST_F(PictureDateTest, RealPictures) {
  fs::path jpg = fs::path(QV_CORPUS_DIR) / "exiftool_Canon.jpg";
  ASSERT_TRUE(fs::exists(jpg));
  DocumentDate d = detect_document_date(jpg.native(), "exiftool_Canon.jpg", "jpg", "");
  EXPECT_EQ(d.document_date, "2003-12-04");
  EXPECT_EQ(d.date_source, "exif");

  // A PNG without EXIF data is dated by its name.
  fs::path png = dir_ / "scan_2020-02-02.png";
  auto made =
      platform::run_with_timeout({"convert", {"-size", "4x4", "xc:white", png.native()}, {}}, 30);
  ASSERT_TRUE(made && made->exit_code == 0);
  d = detect_document_date(png.native(), png.filename().native(), "png", "");
  EXPECT_EQ(d.document_date, "2020-02-02");
  EXPECT_EQ(d.date_source, "filename");
}

// ImageMagick would read "[1]" as a frame selection and "*" as a wildcard over other files.
TEST_F(PictureDateTest, NamesImageMagickWouldInterpret) {
  const fs::path jpg = fs::path(QV_CORPUS_DIR) / "exiftool_Canon.jpg";
  for (const char* name : {"holiday[1].jpg", "holi*.jpg"}) {
    SCOPED_TRACE(name);
    const fs::path copy = dir_ / name;
    fs::copy_file(jpg, copy, fs::copy_options::overwrite_existing);
    if (std::string(name).find('*') != std::string::npos) {
      fs::copy_file(jpg, dir_ / "holiday.jpg", fs::copy_options::overwrite_existing);
    }
    DocumentDate d = detect_document_date(copy.native(), name, "jpg", "");
    EXPECT_EQ(d.document_date, "2003-12-04");
    EXPECT_EQ(d.date_source, "exif");
  }
  for (const auto& e : fs::directory_iterator(*platform::process_temp_dir())) {
    const std::string name = e.path().filename();
    EXPECT_TRUE(name == platform::kTempDirLockName || name == kPolicyFolderName) << name;
  }
}

// The date now read without decoding a picture's pixels, and the pixel count read from the header,
// are what the decoding date query and "identify -ping" gave, with and without EXIF dates.
TEST_F(PictureDateTest, DateAndPixelCountAsTheFullQueriesGaveThem) {
  struct Case {
    const char* name;
    const char* exif;  // nullptr: none
    const char* size;
    const char* date;  // nullptr: none
    const char* source;
  };
  const Case cases[] = {
      {"scan_2020-02-02.jpg", "2019:03:07 11:22:33", "1654x2339", "2019-03-07", "exif"},
      {"scan_2020-02-02.jpeg", nullptr, "1654x2339", "2020-02-02", "filename"},
      {"photo.png", "2018:04:05 06:07:08", "640x480", "2018-04-05", "exif"},
      {"page_20210101.png", nullptr, "1654x2339", "2021-01-01", "filename"},
      {"tiny.jpg", "2001:10:02 14:57:31", "3x5", "2001-10-02", "exif"},
      {"nothing.png", nullptr, "7x2", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir_ / c.name;
    const bool png = out.extension() == ".png";
    // A PNG gets its EXIF through ImageMagick, which writes the date as a chunk after the pixels.
    const fs::path made = png && c.exif ? dir_ / "from.jpg" : out;
    ASSERT_TRUE(platform::run_with_timeout(
        {"convert",
         {"-size", c.size, "xc:white", "-fill", "black", "-draw", "point 1,1", made.native()},
         {}},
        60));
    if (c.exif) add_exif_to_jpeg(made, c.exif);
    if (made != out) {
      ASSERT_TRUE(platform::run_with_timeout({"convert", {made.native(), out.native()}, {}}, 60));
    }
    const std::string decoded =
        run_text({"identify", {"-format", "%[EXIF:DateTimeOriginal]", out.native()}, {}});
    EXPECT_EQ(decoded, c.exif ? c.exif : "");
    DocumentDate d =
        detect_document_date(out.native(), c.name, out.extension().native().substr(1), "");
    EXPECT_EQ(d.document_date.value_or("none"), c.date ? c.date : "none");
    EXPECT_EQ(d.date_source.value_or("none"), c.source ? c.source : "none");

    unsigned long long w = 0, h = 0;
    const std::string geometry =
        run_text({"identify", {"-ping", "-format", "%w %h", out.native()}, {}});
    ASSERT_EQ(std::sscanf(geometry.c_str(), "%llu %llu", &w, &h), 2) << geometry;
    EXPECT_EQ(picture_pixels(out.native()), std::optional<std::uint64_t>(w * h));
  }
}

}  // namespace
}  // namespace quelvora::indexer
