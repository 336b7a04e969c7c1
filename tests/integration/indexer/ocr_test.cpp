// The OCR programs for real (tesseract, pdftoppm, ImageMagick's convert), and stand-in scripts
// where a test needs a program to misbehave.
#include "indexer/ocr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/temp_dir.h"
#include "support/test_kit.h"

namespace quelvora::indexer {
namespace {
namespace fs = std::filesystem;

using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;

// Recognised text can come back in varying case, so the tests compare lowercased copies. The
// lambda takes unsigned char because std::tolower is undefined for the negative values a plain
// char can hold.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A PDF with one small page per text, in the standard Helvetica font.
std::string make_pdf(const std::vector<std::string>& pages) {
  // The numbering is fixed by push order: 1 is the catalog, 2 the page tree, 3 the font, then each
  // page i takes 4 + 2i for itself and 5 + 2i for its content. Another object put in before the
  // pages would shift every reference below.
  std::vector<std::string> objects;  // object i+1
  const std::size_t n = pages.size();
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // For three pages this gives "4 0 R 6 0 R 8 0 R ", the page objects without the content streams
  // between them.
  for (std::size_t i = 0; i < n; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < n; ++i) {
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 360 80] /Resources << /Font << "
        "/F1 3 0 R >> >> /Contents " +
        std::to_string(5 + 2 * i) + " 0 R >>");
    // The text goes into a PDF string literal unescaped, so it must hold no unbalanced parentheses
    // or backslashes; the callers pass plain letters, digits and spaces.
    std::string content = "BT /F1 30 Tf 16 28 Td (" + pages[i] + ") Tj ET";
    // Length counts the content alone; the line break before "endstream" is not part of it.
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, so it points at the first digit of "N 0
    // obj", which is where a reader jumps to.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  // The table has one entry more than there are objects, because entry 0 is the head of the free
  // list. With one page there are 5 objects and the count is 6.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    // A cross-reference entry must be exactly 20 bytes, as readers find entry N by multiplying: 10
    // digits, a space, 5 digits, a space, "n", a space and the line break. The space before the
    // line break is therefore needed.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Page images of this process's OCR runs that are still on disk.
std::vector<std::string> leftover_page_images() {
  std::vector<std::string> out;
  auto dir = platform::process_temp_dir();
  if (!dir) return out;
  for (const auto& e : fs::directory_iterator(*dir)) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that does not scan the rest of the name.
    if (e.path().filename().native().rfind("ostrevane_pdf_", 0) == 0) out.push_back(e.path());
  }
  return out;
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

class OcrTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    // Only the first bytes of a picture matter to the stand-in readers.
    std::ofstream(dir_ / "x.png", std::ios::binary) << "\x89PNG\r\n\x1a\n";
  }
  std::string stub_png() const { return (dir_ / "x.png").native(); }
  // Runs after every test, so a run that leaves a page image behind fails the test that caused it,
  // even if that test checks only text.
  void TearDown() override { EXPECT_TRUE(leftover_page_images().empty()); }

  // PATH holds the stand-ins first, then only the system folders (no magick on Debian).
  void use_stub_path() {
    ::setenv("PATH", ((dir_ / "bin").native() + ":/usr/bin:/bin").c_str(), 1);
  }

  // Writes an executable shell script, replacing one of the same name. The stream is a temporary,
  // closed at the end of its statement: Linux refuses to execute a file that is still open for
  // writing, so it must be closed before the script is run.
  fs::path script(const std::string& name, const std::string& body) {
    fs::path p = dir_ / "bin" / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }

  // A white PNG with black text, rendered by ImageMagick.
  fs::path render_png(const std::string& name, const std::string& text) {
    fs::path out = dir_ / name;
    platform::Command cmd{
        "convert",
        {"-size", "900x160", "xc:white", "-font", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
         "-pointsize", "56", "-fill", "black", "-annotate", "+20+100", text, out.native()},
        {}};
    auto r = platform::run_with_timeout(cmd, 30);
    // The error is read only when there is no result; otherwise the program's own standard error
    // explains the failure. The check does not end the test, so the path is returned either way.
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->stderr_text : r.error().message);
    return out;
  }

  fs::path write_pdf(const std::string& name, const std::vector<std::string>& pages) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << make_pdf(pages);
    return p;
  }

  // Must stay above dir_, which is initialised from it. Members are destroyed in reverse order, so
  // the environment is put back before the folder goes.
  TempDir tmp_{"qv-ocr"};
  const fs::path dir_ = tmp_.path();
  // Put back as they were after each test; the OCR settings are unset for it.
  ScopedEnv path_{"PATH", std::getenv("PATH")};
  ScopedEnv max_pages_{"OCR_MAX_PAGES", nullptr};
  ScopedEnv dpi_{"OCR_DPI", nullptr};
  ScopedEnv langs_{"OCR_LANGS", nullptr};
};

TEST_F(OcrTest, TesseractReadsRenderedText) {
  fs::path png = render_png("words.png", "Quelvora invoice 4711");
  testing::internal::CaptureStderr();
  std::string text = run_tesseract(png.native());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(lower(text), "quelvora invoice 4711")) << text;
  EXPECT_TRUE(contains(log, "[OCR-Helper] Found tesseract at: /usr/bin/tesseract\n")) << log;
  EXPECT_TRUE(contains(log, "[OCR-Tesseract] Running tesseract on: " + png.native() +
                                " (exe: /usr/bin/tesseract)\n"));
  EXPECT_TRUE(contains(log, "[OCR-Tesseract] Using language: eng\n"));
  // The count in the log is compared with the returned text itself, so a change to the text after
  // the line is written would show up here.
  EXPECT_TRUE(contains(
      log, "[OCR-Tesseract] Success, extracted " + std::to_string(text.size()) + " chars\n"));
}

TEST_F(OcrTest, TesseractFailureGivesEmptyText) {
  std::ofstream(dir_ / "not-an-image.png") << "plain text, no picture";
  testing::internal::CaptureStderr();
  std::string text = run_tesseract((dir_ / "not-an-image.png").native());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text, "");
  EXPECT_TRUE(contains(log, "[OCR-Tesseract] Failed: ")) << log;
}

TEST_F(OcrTest, TextNamedLikeAPictureDoesNotPullInOtherFiles) {
  // Tesseract would read this as a list of pictures and recognise the one it names.
  fs::path png = render_png("secret.png", "Private words 8080");
  std::ofstream(dir_ / "list.png") << png.native() << "\n";
  testing::internal::CaptureStderr();
  std::string text = run_tesseract((dir_ / "list.png").native());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text, "");
  EXPECT_TRUE(contains(log, "[OCR-Tesseract] Failed: not an image file\n")) << log;
}

TEST_F(OcrTest, PixelBombIsSkippedWithoutRunningTesseract) {
  // A PNG header declaring 30000x30000 pixels; tesseract would allocate gigabytes for it.
  fs::path stub = script("tesseract", "echo ran > \"$(dirname \"$0\")/ran\"; echo text");
  // The length is passed because the literal holds zero bytes, at the first of which a plain C
  // string would end. It adds up to 8 signature bytes, 4 of chunk length, 4 for "IHDR", 8 for the
  // two sides and 5 more, 29 in all. 0x7530 is 30000, so the header declares 900 megapixels
  // against a limit of 100.
  std::string ihdr("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x75\x30\0\0\x75\x30\x08\x02\0\0\0", 29);
  std::ofstream(dir_ / "bomb.png", std::ios::binary) << ihdr << std::string(1024, '\0');
  testing::internal::CaptureStderr();
  std::string text = run_tesseract_with(stub.native(), (dir_ / "bomb.png").native());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text, "");
  EXPECT_FALSE(fs::exists(stub.parent_path() / "ran"));
  EXPECT_TRUE(contains(log, "[OCR-Tesseract] Skipping picture of more than 100 megapixels\n"))
      << log;
}

TEST_F(OcrTest, PdfPagesAreRenderedAndReadUpToThePageLimit) {
  fs::path pdf = write_pdf("three.pdf", {"Alpha 1111", "Bravo 2222", "Charlie 3333"});
  // Overrides the fixture's unset value for this test; being a local, it is undone before the
  // fixture restores its own.
  ScopedEnv pages("OCR_MAX_PAGES", "2");
  testing::internal::CaptureStderr();
  std::string text = ocr_pdf_via_images(pdf.native());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(lower(text), "alpha 1111")) << text;
  EXPECT_TRUE(contains(lower(text), "bravo 2222")) << text;
  EXPECT_FALSE(contains(lower(text), "charlie"));
  EXPECT_EQ(text.back(), '\n');
  EXPECT_TRUE(contains(log,
                       "[OCR] Attempting pdftoppm conversion using: /usr/bin/pdftoppm (first 2 "
                       "pages @ 200 DPI)\n"))
      << log;
  EXPECT_TRUE(contains(log, "[OCR] pdftoppm succeeded\n"));
  EXPECT_TRUE(contains(log, "[OCR] Found 2 image files to process\n"));
  EXPECT_TRUE(contains(log, "[OCR] Reached page limit (2), stopping further OCR\n"));
  EXPECT_TRUE(contains(
      log, "[OCR] Total extracted from all images: " + std::to_string(text.size()) + " chars\n"));
  // The fallback announces itself in the log, so the missing name shows that it is not tried once
  // pdftoppm has succeeded.
  EXPECT_FALSE(contains(log, "ImageMagick"));
}

// Debian's ImageMagick 6 has no "magick": the same task goes to "convert", which is handed the
// PDF through its descriptor and told its coder.
TEST_F(OcrTest, ImageMagickFallbackRunsConvertWhenMagickIsMissing) {
  fs::path png = render_png("page.png", "Fallback 9090");
  fs::path args = dir_ / "convert-args";
  fs::path convert =
      script("convert", "printf '%s\\n' \"$@\" > " + args.native() + "\nfor n in 000 001; do cp " +
                            png.native() + " \"$(printf '%s' \"$4\" | sed \"s/%03d/$n/\")\"; done");
  fs::path pdf = write_pdf("doc.pdf", {"ignored"});
  // The plus sign is accepted and dropped: the recorded arguments below must hold "150".
  ScopedEnv dpi("OCR_DPI", "+150");
  testing::internal::CaptureStderr();
  // The pdftoppm path does not exist, so that program cannot start and the fallback has to do the
  // rendering.
  std::string text = ocr_pdf_via_images(
      pdf.native(), {"/nonexistent/pdftoppm", "", ImageMagickPrograms{"", convert.native(), ""}});
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(log, "[OCR] pdftoppm error: No such file or directory (os error 2)\n"))
      << log;
  EXPECT_TRUE(contains(log, "[OCR] Attempting ImageMagick fallback...\n"));
  EXPECT_TRUE(contains(log, "[OCR] ImageMagick succeeded\n"));
  EXPECT_TRUE(contains(log, "[OCR] Found 2 image files to process\n"));
  std::string expected_prefix = (*platform::process_temp_dir() / "ostrevane_pdf_").native();
  std::string a = read_file(args);
  const std::string head = "-density\n150\npdf:/proc/self/fd/";
  EXPECT_EQ(a.substr(0, head.size()), head) << a;
  // ImageMagick counts pages from 0, so [0-4] is the same five pages that pdftoppm is asked for as
  // 1 to 5.
  const std::size_t range = a.find("[0-4]\n" + expected_prefix);
  // Must stop the test here: the position is used in arithmetic below, and npos plus an offset
  // would wrap round to a small number.
  ASSERT_NE(range, std::string::npos) << a;
  // The 6 is the length of "[0-4]" and its line break, so this lands just behind the fixed name
  // prefix. The next 36 characters are skipped unchecked, and the page pattern must then end the
  // argument list.
  const std::size_t out = range + 6 + expected_prefix.size();
  EXPECT_TRUE(a.size() > out + 36 && a.substr(out + 36) == "-page-%03d.png\n") << a;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n') >= 2, true);
  EXPECT_TRUE(contains(lower(text), "fallback 9090")) << text;
}

// ImageMagick reads by the bytes, whatever the name: only what begins as a PDF goes to it, and
// only where its policy lets it read PDF at all (Debian's does not).
TEST_F(OcrTest, ImageMagickFallbackOnlyForPdfsItMayRead) {
  fs::path ran = dir_ / "convert-ran";
  fs::path convert = script("convert", "echo ran >> " + ran.native());
  // Answers as ImageMagick does when its policy denies PDF: the message on standard error and exit
  // code 1. The backslash before the backtick has to reach the shell, which would otherwise start
  // a command substitution inside the double quotes.
  fs::path identify =
      script("identify",
             "echo \"identify: attempt to perform an operation not allowed by the security "
             "policy \\`PDF' @ error/constitute.c/IsCoderAuthorized/426.\" >&2; exit 1");
  // The PDF marker is there, but inside an SVG comment, so a search through the whole file would
  // wrongly accept it; only a check of the beginning refuses it.
  std::ofstream(dir_ / "svg.pdf")
      << "<svg xmlns=\"http://www.w3.org/2000/svg\"><!-- %PDF-1.4 --></svg>";
  fs::path pdf = write_pdf("doc.pdf", {"x"});
  struct Case {
    const char* name;
    fs::path file;
    std::string identify;
    const char* line;
  };
  const Case cases[] = {
      {"not a PDF", dir_ / "svg.pdf", "",
       "[OCR] ImageMagick fallback skipped: the file does not begin as a PDF\n"},
      {"policy forbids PDF", pdf, identify.native(),
       "[OCR] ImageMagick fallback skipped: ImageMagick's policy does not allow PDF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    std::string text = ocr_pdf_via_images(
        c.file.native(),
        {"/nonexistent/pdftoppm", "", ImageMagickPrograms{"", convert.native(), c.identify}});
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "");
    // The two lines are searched for as one string, so the reason must follow the attempt
    // directly.
    EXPECT_TRUE(contains(log, "[OCR] Attempting ImageMagick fallback...\n" + std::string(c.line)))
        << log;
    EXPECT_FALSE(fs::exists(ran));
  }
}

TEST_F(OcrTest, BothRenderersMissingGiveEmptyText) {
  fs::path pdf = write_pdf("doc.pdf", {"x"});
  testing::internal::CaptureStderr();
  std::string text =
      ocr_pdf_via_images(pdf.native(), {"/nonexistent/pdftoppm", "", ImageMagickPrograms{}});
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text, "");
  EXPECT_TRUE(contains(log, "[OCR] ImageMagick error: No such file or directory (os error 2)\n"))
      << log;
  // With no renderer the run still goes on to the page loop, which finds nothing and reports its
  // totals as usual.
  EXPECT_TRUE(contains(log, "[OCR] Found 0 image files to process\n"));
  EXPECT_TRUE(contains(log, "[OCR] Total extracted from all images: 0 chars\n"));
}

// Stand-in renderer and reader: pdftoppm writes three page images (and exits as the file "exit"
// says); tesseract answers per page as the files "mode1" to "mode3" say and logs every call. The
// programs see only a clean environment, so the test speaks to them through files.
TEST_F(OcrTest, PageLoopLimitsBudgetAndBlankPages) {
  fs::path calls = dir_ / "tesseract-calls";
  // The arguments are "-png -r 200 -f 1 -l 5", the input and the output prefix, which makes the
  // prefix $9. Each image is just the first four bytes of a PNG (octal 211 is 0x89). They are
  // written before the exit code is looked up, so a failing run leaves images too.
  fs::path pdftoppm =
      script("pdftoppm", "printf '%s ' \"$@\" > " + (dir_ / "pdftoppm-args").native() +
                             "\nfor n in 1 2 3; do printf '\\211PNG' > \"$9-$n.png\"; done\n"
                             "exit $(cat " +
                             (dir_ / "exit").native() + ")");
  // The picture arrives as a descriptor path, so readlink recovers its real name. The page number
  // is what follows the last dash, without ".png": a name ending in "-2.png" gives 2 and selects
  // "mode2". The longest match is needed because the name has earlier dashes.
  fs::path tesseract = script(
      "tesseract",
      "p=$(readlink \"$1\"); echo \"$p\" >> " + calls.native() +
          "\nn=${p##*-}; n=${n%.png}\n"
          "mode=$(cat " +
          dir_.native() +
          "/mode$n)\n"
          "case \"$mode\" in blank) printf '  \\n\\n';; big) /usr/bin/head -c 6000 /dev/zero | "
          "/usr/bin/tr '\\0' a;; *) printf 'page %s' $n;; esac");
  fs::path pdf = write_pdf("doc.pdf", {"x"});
  struct Case {
    const char* name;
    const char* max_pages;
    const char* page_modes[3];
    const char* renderer_exit;
    std::string text;
    // How many pages tesseract was run on. It tells a loop that stopped early from one that read
    // every page and threw some text away.
    int reads;
    const char* line;  // a line that must be written, or nullptr
  };
  const std::string big(6000, 'a');
  // Both limits are looked at after a page's text has been added. With limit 0, blank page 1 adds
  // nothing and page 2 is kept before the stop, so 2 reads. For the budget, page 1 brings 6001
  // bytes with its line break, below 10000; page 2 brings 12002, is kept whole, and page 3 is not
  // read.
  const Case cases[] = {
      {"all pages", nullptr, {"", "", ""}, "0", "page 1\npage 2\npage 3\n", 3, nullptr},
      {"limit 2",
       "2",
       {"", "", ""},
       "0",
       "page 1\npage 2\n",
       2,
       "[OCR] Reached page limit (2), stopping further OCR\n"},
      {"limit 0 stops after the first page with text",
       "0",
       {"blank", "", ""},
       "0",
       "page 2\n",
       2,
       "[OCR] Reached page limit (0), stopping further OCR\n"},
      {"blank page does not count",
       "2",
       {"", "blank", ""},
       "0",
       "page 1\npage 3\n",
       3,
       "[OCR] Image produced no text\n"},
      {"byte budget",
       nullptr,
       {"big", "big", "big"},
       "0",
       big + "\n" + big + "\n",
       2,
       "[OCR] Reached char budget (10000), stopping further OCR\n"},
      {"images of a failed renderer are read",
       nullptr,
       {"", "", ""},
       "1",
       "page 1\npage 2\npage 3\n",
       3,
       "[OCR] pdftoppm failed: \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(calls);
    ScopedEnv pages("OCR_MAX_PAGES", c.max_pages);
    // All three files are rewritten for each case, so no mode carries over from the one before.
    for (int k = 0; k < 3; ++k) {
      std::ofstream(dir_ / ("mode" + std::to_string(k + 1))) << c.page_modes[k];
    }
    std::ofstream(dir_ / "exit") << c.renderer_exit;
    testing::internal::CaptureStderr();
    // No ImageMagick: the fallback cannot start.
    std::string text = ocr_pdf_via_images(
        pdf.native(), {pdftoppm.native(), tesseract.native(), ImageMagickPrograms{}});
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, c.text);
    std::string call_log = read_file(calls);
    EXPECT_EQ(std::count(call_log.begin(), call_log.end(), '\n'), c.reads) << call_log;
    if (c.line) {
      EXPECT_TRUE(contains(log, c.line)) << log;
    }
    // TearDown checks this as well, but only here does the trace name the case that left an image.
    EXPECT_TRUE(leftover_page_images().empty());
  }
  // Each run overwrites this file, so it shows the last case, which leaves OCR_MAX_PAGES unset:
  // 200 and 5 are the default resolution and page limit.
  std::string args = read_file(dir_ / "pdftoppm-args");
  const std::string head = "-png -r 200 -f 1 -l 5 /proc/self/fd/";
  EXPECT_EQ(args.substr(0, head.size()), head) << args;
  EXPECT_TRUE(contains(args, " " + (*platform::process_temp_dir() / "ostrevane_pdf_").native()))
      << args;
}

TEST_F(OcrTest, TesseractEnvironment) {
  fs::create_directories(dir_ / "bin" / "tessdata");
  // Prints the two variables, the number of arguments and the fourth argument, which is the
  // language.
  fs::path stub = script("tesseract",
                         "printf '%s|%s|%s|[%s]' \"$TESSDATA_PREFIX\" \"$OMP_THREAD_LIMIT\" "
                         "\"$#\" \"$4\"");
  ScopedEnv no_prefix("TESSDATA_PREFIX", nullptr);
  {
    ScopedEnv omp("OMP_THREAD_LIMIT", nullptr);
    EXPECT_EQ(run_tesseract_with(stub.native(), stub_png()),
              (dir_ / "bin" / "tessdata").native() + "|1|4|[eng]");
  }
  {
    // A limit already set in the environment is handed on as it is; the 1 seen above is only the
    // default.
    ScopedEnv omp("OMP_THREAD_LIMIT", "4");
    ScopedEnv langs("OCR_LANGS", "");
    EXPECT_EQ(run_tesseract_with(stub.native(), stub_png()),
              (dir_ / "bin" / "tessdata").native() + "|4|4|[]");
  }
  {
    // Run by its bare name, a "tessdata" in the working directory is not handed over.
    ScopedEnv omp("OMP_THREAD_LIMIT", nullptr);
    ScopedEnv langs("OCR_LANGS", "deu+eng");
    // Changes PATH directly; the fixture's path_ member puts it back after the test.
    use_stub_path();
    std::string out;
    {
      test_support::ScopedWorkingDir in_bin(dir_ / "bin");
      out = run_tesseract_with("tesseract", stub_png());
    }
    EXPECT_EQ(out, "|1|4|[deu+eng]");
  }
}

TEST_F(OcrTest, MisbehavingTesseract) {
  struct Case {
    const char* name;
    const char* body;
    std::size_t size;
    const char* line;
  };
  // The first script kills its own shell, so it ends by a signal rather than with an exit code. In
  // the last, byte 0xFF is not valid UTF-8 and becomes the three-byte replacement character: 1 + 3
  // + 1 = 5 bytes.
  const Case cases[] = {
      {"crash", "kill -SEGV $$", 0,
       "[OCR-Tesseract] Error running command: process killed by signal 11 (Segmentation fault)\n"},
      {"exit code", "echo 'bad image' >&2; exit 1", 0, "[OCR-Tesseract] Failed: bad image\n"},
      {"megabytes", "head -c 3000000 /dev/zero | tr '\\0' x", 3000000,
       "[OCR-Tesseract] Success, extracted 3000000 chars\n"},
      {"bytes that are not UTF-8", "printf 'a\\377b'", 5, nullptr},
  };
  // The log keeps the first 64 KiB of the message: 1000000 - 65536 = 934464 bytes are left out.
  const std::string endless = "[OCR-Tesseract] Failed: " + std::string(64 * 1024, 'e') +
                              " [... 934464 more bytes left out]\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path stub = script("tesseract", c.body);
    testing::internal::CaptureStderr();
    std::string text = run_tesseract_with(stub.native(), stub_png());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.size(), c.size);
    if (c.line) {
      EXPECT_TRUE(contains(log, c.line)) << log;
    }
  }
  // A tool's whole standard error would make one line of megabytes.
  fs::path stub = script("tesseract", "head -c 1000000 /dev/zero | tr '\\0' e >&2; exit 1");
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_tesseract_with(stub.native(), stub_png()), "");
  EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), endless));
}

// A stand-in tesseract reports what it was given: only the environment it needs (no key, no
// MAGICK_* or TESSDATA_PREFIX of the user's), the private folder as its TMPDIR and working
// directory, and the picture through a descriptor path it can read.
TEST_F(OcrTest, StandInOcrProgramSeesOnlyWhatItNeeds) {
  // The first byte of a PNG is not printable text, so head and tail cut out bytes 2 to 4, "PNG".
  // Getting them proves that the descriptor path can be opened and read from inside the program.
  fs::path stub =
      script("tesseract",
             "env; echo \"cwd=$(pwd)\"; echo \"input=$1\"; echo \"head=$(head -c 4 \"$1\" | "
             "tail -c 3)\"");
  ScopedEnv key("QUELVORA_TEST_API_KEY", "sk-secret-1234567890");
  ScopedEnv magick("MAGICK_CONFIGURE_PATH", "/home/someone/.magick");
  ScopedEnv tessdata("TESSDATA_PREFIX", "/home/someone/tessdata");
  ScopedEnv langs("OCR_LANGS", "eng");
  // The line break in front lets each search below begin with one and so match only at the start
  // of a line, the first line included. Without it, an unwanted variable printed first would go
  // unnoticed.
  const std::string out = "\n" + run_tesseract_with(stub.native(), stub_png());
  const auto tmp = platform::process_temp_dir();
  ASSERT_TRUE(tmp);
  for (const char* absent :
       {"QUELVORA_TEST_API_KEY=", "MAGICK_CONFIGURE_PATH=", "TESSDATA_PREFIX="}) {
    EXPECT_FALSE(contains(out, std::string("\n") + absent)) << absent << out;
  }
  for (const std::string& present :
       {std::string("\nOCR_LANGS=eng\n"), std::string("\nOMP_THREAD_LIMIT=1\n"),
        "\nTMPDIR=" + tmp->native() + "\n", "\ncwd=" + tmp->native() + "\n",
        std::string("\ninput=/proc/self/fd/"), std::string("\nhead=PNG\n")}) {
    EXPECT_TRUE(contains(out, present)) << present << out;
  }
}

TEST_F(OcrTest, BundledToolLookupOrder) {
  std::error_code ec;
  fs::path exe_dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  // The process id keeps test processes that run at the same time from finding or deleting each
  // other's folder.
  const std::string folder = "qv_test_tool_" + std::to_string(::getpid());
  fs::path third = exe_dir / ".." / "resources" / folder / "prog";
  fs::path second = exe_dir / "resources" / folder / "prog";
  // Nothing may be found before anything is created. The places are then filled from the lower
  // rank up, so the answer moving from the third to the second proves the order and not just that
  // each place is searched.
  EXPECT_FALSE(find_bundled_tool(folder, "prog"));
  fs::create_directories(third);  // a folder counts too
  EXPECT_EQ(find_bundled_tool(folder, "prog"), third.native());
  fs::create_directories(second.parent_path());
  // An empty file without execute permission is enough: the lookup goes by existence.
  std::ofstream(second) << "";
  EXPECT_EQ(find_bundled_tool(folder, "prog"), second.native());
  // The checks above do not end the test when they fail, so this cleanup beside the test program
  // is still reached. The error code keeps a failed removal from throwing.
  fs::remove_all(exe_dir / ".." / "resources" / folder, ec);
  fs::remove_all(exe_dir / "resources" / folder, ec);
  fs::remove(exe_dir / "resources", ec);  // only when empty
  fs::remove(exe_dir / ".." / "resources", ec);
}

}  // namespace
}  // namespace quelvora::indexer
