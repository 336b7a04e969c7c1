// The real documents of the shared corpus, indexed once with the real OCR programs: what a user
// finds in the library afterwards, file by file, and how many documents get the date a reader
// would give them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/file_queries.h"
#include "indexer/document_date.h"
#include "indexer/extract.h"
#include "indexer/folder_walk.h"
#include "indexer/index_folder.h"
#include "platform/process.h"
#include "platform/temp_dir.h"
#include "support/test_kit.h"

namespace quelvora::indexer {
namespace {

namespace fs = std::filesystem;

struct ManifestRow {
  std::string file;
  std::string human_date;  // "YYYY", "YYYY-MM" or "YYYY-MM-DD"; empty when a reader gives none
  std::string sha256;
};

// MANIFEST.tsv: a header line, then per file: file, source, licence, size, exercises, human_date,
// embedded date, notes, sha256.
std::vector<ManifestRow> read_manifest() {
  std::vector<ManifestRow> rows;
  std::ifstream in(fs::path(QV_CORPUS_DIR) / "MANIFEST.tsv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, '\t');) cells.push_back(cell);
    if (cells.size() >= 9) rows.push_back({cells[0], cells[5], cells[8]});
  }
  return rows;
}

// Everything one indexing run of the corpus folder left behind.
struct CorpusRun {
  test_support::TempDir root_dir{"qv-corpus"};
  fs::path root = root_dir.path();
  // The library's data folder, for the run; put back after it.
  test_support::ScopedEnv data_home{"XDG_DATA_HOME", (root / "data").string()};
  db::DbCell cell;
  Result<PathList> indexed = PathList{};
  std::map<std::string, FileRecord> by_name;
  std::size_t progress_events = 0;
  std::vector<std::string> temp_leftovers;

  const FileRecord* record(const std::string& name) const {
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : &it->second;
  }
};

// The EXIF queries of the run are answered by a stand-in "magick" with what the real ImageMagick
// printed for each picture beforehand, outside the indexing. Asked while every preparing thread
// runs tesseract, on a loaded machine, the real program can pass the query's 3-second limit, and
// the picture is then rightly dated by its name; that limit is tested with stand-ins in
// dates_test.cpp. Other commands go to the real "identify" and "convert". Gives the stand-in.
std::string answer_exif_queries_ahead(const fs::path& root) {
  const fs::path answers = root / "exif";
  const fs::path bin = root / "bin";
  fs::create_directories(answers);
  fs::create_directories(bin);
  for (const auto& entry : fs::directory_iterator(QV_CORPUS_DIR)) {
    std::string ext = entry.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".jpg" && ext != ".jpeg" && ext != ".png") continue;
    auto printed = platform::run_with_timeout(
        {"identify", {"-format", "%[EXIF:DateTimeOriginal]", entry.path().native()}, {}}, 300);
    EXPECT_OK(printed) << entry.path();
    if (!printed) return {};
    std::ofstream(answers / (entry.path().filename().native() + ".exif"), std::ios::binary)
        << printed->stdout_text;
  }
  std::ofstream(bin / "magick") << "#!/bin/sh\nanswers='" << answers.native() << "'\n"
                                << R"sh(picture=$(readlink "${4#*:}")
answer="$answers/$(basename "$picture").exif"
if [ "$1" = identify ] && [ -f "$answer" ]; then exec cat "$answer"; fi
cmd="$1"; shift
if [ "$cmd" = identify ]; then exec /usr/bin/identify "$@"; fi
exec /usr/bin/convert "$@"
)sh";
  fs::permissions(bin / "magick", fs::perms::owner_all);
  return (bin / "magick").native();
}

// Indexes the corpus folder into a fresh library with the real OCR programs.
void index_corpus(CorpusRun& run) {
  // Page images and DOCX image copies land in the process's private folder, which the other
  // tests leave empty, so whatever is left there afterwards is this run's.
  auto temp = platform::process_temp_dir();
  ASSERT_OK(temp);
  OcrEngine engine = default_ocr_engine();
  engine.imagemagick = ImageMagickPrograms{answer_exif_queries_ahead(run.root), "", ""};
  if (::testing::Test::HasFailure()) return;
  auto conn = db::init_db((run.root / "library.db").string(), document_date_detector());
  ASSERT_OK(conn);
  run.cell.lock().replace(std::move(*conn));

  platform::AppHandle app("test", [&run](const std::string& event, const std::string&) {
    if (event == "indexing_progress") ++run.progress_events;
  });
  run.indexed = index_folder(run.cell, app, QV_CORPUS_DIR, engine);
  ASSERT_OK(run.indexed);

  auto files = get_all_files(*run.cell.lock());
  ASSERT_OK(files);
  for (auto& f : *files) run.by_name[f.filename] = std::move(f);
  for (const auto& entry : fs::recursive_directory_iterator(*temp)) {
    if (entry.is_directory() || entry.path().filename() == platform::kTempDirLockName) continue;
    if (entry.path().parent_path().filename() == kPolicyFolderName) continue;  // for the run
    run.temp_leftovers.push_back(entry.path().string());
  }
}

void check_rows(const CorpusRun& run) {
  std::size_t supported = 0;
  for (const auto& entry : fs::directory_iterator(QV_CORPUS_DIR)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    if (!is_supported_extension(name)) {
      EXPECT_EQ(run.record(name), nullptr);  // MANIFEST.tsv, README.md, the TIFF
      continue;
    }
    ++supported;
    EXPECT_NE(run.record(name), nullptr);
  }
  EXPECT_EQ(run.indexed->size(), supported);
  EXPECT_EQ(run.by_name.size(), supported);
  EXPECT_EQ(run.progress_events, supported);

  // Every corpus file is under 10 MiB, so its stored hash is the SHA-256 of the whole file.
  for (const auto& row : read_manifest()) {
    if (!is_supported_extension(row.file)) continue;
    SCOPED_TRACE(row.file);
    const FileRecord* r = run.record(row.file);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->file_hash.value_or(""), row.sha256);
  }
}

void check_leftovers_and_log(const CorpusRun& run) {
  EXPECT_TRUE(run.temp_leftovers.empty()) << run.temp_leftovers.front();
  std::ifstream log(run.root / "data" / "Quelvora" / "file_metadata.json");
  ASSERT_TRUE(log);
  const auto doc = nlohmann::json::parse(log, nullptr, false);
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(doc["files_processed"].size(), run.indexed->size());
}

enum class Expect {
  kWords,       // every listed word is in the stored text
  kWordsIfAny,  // a large image whose OCR may hit tesseract's time limit on a loaded machine:
                // empty is accepted, anything else must hold the words
  kEmpty,       // nothing to read by the extraction rules (failed, encrypted)
  kAnything,    // malformed or text-free: indexed without a crash, whatever the text
};

struct TextCase {
  const char* file;
  Expect expect;
  std::vector<const char*> words;
};

// Words checked by hand against each document (pdftotext, unzip -p, tesseract).
const TextCase kTextCases[] = {
    // PDFs with a text layer, Identity-H fonts with ToUnicode maps among them.
    {"govdocs1_316267.pdf", Expect::kWords, {"CODING GUIDELINES", "Veterans Affairs"}},
    {"govdocs1_459011.pdf", Expect::kWords, {"Electronic Signature", "Developer Guide"}},
    {"govdocs1_008677.pdf", Expect::kWords, {"Controlled Substance Policy", "Effective 3/17/04"}},
    {"govdocs1_477139.pdf", Expect::kWords, {"One Hundred Eighth Congress", "hazardous fuels"}},
    {"govdocs1_073439.pdf", Expect::kWords, {"INTEGRATED SEQUENCE", "SOE YEAR-DAY: 2002-049"}},
    {"govdocs1_064034.pdf", Expect::kWords, {"Inquérito de Indicadores de Malária", "Angola"}},
    {"govdocs1_427669.pdf", Expect::kWords, {"Panga GPS network", "flicker noise"}},
    {"govdocs1_495712.pdf", Expect::kWords, {"Veterans Day", "Louisville, Kentucky"}},
    {"invoice2data_QualityHosting.pdf", Expect::kWords, {"Rechnungsdatum", "Gelnhausen"}},
    {"invoice2data_free_fiber.pdf", Expect::kWords, {"Facture", "logiciel libre"}},
    {"invoice2data_coolblue1.pdf", Expect::kWords, {"Factuurdatum: 19 april 2014", "Coolblue"}},
    {"invoice2data_coolblue2.pdf", Expect::kWords, {"Factuurdatum: 29 maart 2014"}},
    {"invoice2data_NetpresseInvoice.pdf",
     Expect::kWords,
     {"Date : 28/11/2022", "Numéro de dossier"}},
    {"invoice2data_oyo.pdf", Expect::kWords, {"PAYMENT RECEIPT", "Nanganallur"}},
    {"invoice2data_saeco.pdf", Expect::kWords, {"Vervaldatum", "Onderhoudsset"}},
    {"invoice2data_AzureInterior.pdf",
     Expect::kWords,
     {"Invoice INV/2023/03/0008", "Office Chair"}},
    // Malformed PDFs that poppler still reads.
    {"govdocs1_178360.pdf",
     Expect::kWords,
     {"STUDENT EDITIONS", "National Institute on Drug Abuse"}},
    {"govdocs1_027613.pdf", Expect::kWords, {"Query Management Facility"}},
    {"govdocs1_498264.pdf", Expect::kWords, {"Online Courses", "Screening and Assessment"}},
    {"formatcorpus_corruptionOneByteMissing.pdf", Expect::kWords, {"This is a test document."}},
    {"formatcorpus_T04_007_premature-EOF-only.pdf", Expect::kWords, {"Hello PDF-world!"}},
    // Only an owner password: it opens, copy protection does not stop reading.
    {"formatcorpus_encryption_nocopy.pdf",
     Expect::kWords,
     {"Creative Commons CC0: Public Domain Dedication."}},
    {"formatcorpus_encryption_openpassword.pdf", Expect::kEmpty, {}},
    {"formatcorpus_simple-open-password.pdf", Expect::kEmpty, {}},
    {"ocrmypdf_invalid.pdf", Expect::kEmpty, {}},
    // Scans without a text layer: their pages are read by OCR.
    {"ocrmypdf_c02-22.pdf", Expect::kWords, {"tip-toeing along a path"}},
    {"ocrmypdf_francais.pdf", Expect::kWords, {"Portez ce vieux whisky au juge"}},
    {"formatcorpus_T02-02_002_page-tree-kids-links-recursive.pdf", Expect::kAnything, {}},
    {"govdocs1_225189_truncated.pdf", Expect::kAnything, {}},
    // DOCX: body paragraphs only (table cells, text boxes, headers are left out).
    {"docx2python_libreoffice_conversion.docx", Expect::kWords, {"东阳八婺招标代理有限公司"}},
    {"docx2python_invalid_tag_name.docx",
     Expect::kWords,
     {"Notice of Intent", "Heads-Up Performance"}},
    {"docx2python_example.docx", Expect::kWords, {"Text outside table"}},
    {"docx2python_strict.docx", Expect::kWords, {"Bullet1", "Number2"}},
    {"docx2python_created-in-pages-bulleted-lists.docx",
     Expect::kWords,
     {"chicken cross the road"}},
    {"docx2python_Weekly Schedule.docx", Expect::kWords, {"Grading Components"}},
    {"docx2python_paragraphs_and_tables.docx", Expect::kWords, {"This document has paragraphs."}},
    {"docx2python_test_file_with_comments.docx", Expect::kWords, {"fringilla", "porttitor"}},
    {"formatcorpus_PDF-Sample-Document-Fully-Featured-Layout.docx",
     Expect::kWords,
     {"This is a sample document that contains some bits and pieces"}},
    {"mammoth_utf8-bom.docx", Expect::kWords, {"This XML has a byte order mark."}},
    {"mammoth_tables.docx", Expect::kWords, {"Above", "Below"}},
    // Too little paragraph text: the embedded pictures are read by OCR.
    {"pythondocx_having-images.docx", Expect::kWords, {"python", "powered"}},
    {"docx2python_nested_paragraphs_in_header3b.docx", Expect::kEmpty, {}},
    {"docx2python_merged_cells_truncated.docx", Expect::kAnything, {}},
    {"mammoth_text-box.docx", Expect::kAnything, {}},
    {"mammoth_external-picture.docx", Expect::kAnything, {}},
    // Plain text: strict UTF-8, a byte-order mark kept; other encodings give nothing.
    {"djhove_notepad_pc.txt",
     Expect::kWords,
     {"\xEF\xBB\xBFHeading 1", "Normal text with italics"}},
    {"exiftool_Text3.txt", Expect::kWords, {"\xEF\xBB\xBFthis é is UTF-8"}},
    {"invoice2data_Orlen.txt", Expect::kWords, {"Polski Koncern Naftowy ORLEN", "Płock"}},
    {"djhove_msword_mac_export.txt", Expect::kEmpty, {}},
    {"exiftool_Text2.txt", Expect::kEmpty, {}},
    {"vim_tutor_fr.txt", Expect::kEmpty, {}},
    {"vim_tutor_ja_euc.txt", Expect::kEmpty, {}},
    // Pictures through tesseract.
    {"invoice2data_oyo.png", Expect::kWords, {"PAYMENT RECEIPT", "Guest Name"}},
    {"invoice2data_FlipkartInvoice.png", Expect::kWords, {"Retail Services", "Bangalore"}},
    {"invoice2data_SammyMaystoneLinesTest.png", Expect::kWords, {"Payment Terms", "Balance Due"}},
    {"ocrmypdf_typewriter.png", Expect::kWords, {"linzen", "liter water"}},
    {"ocrmypdf_linn.png", Expect::kWordsIfAny, {"LinnSequencer", "musician"}},
    {"invoice2data_AmazonWebServices.png", Expect::kWordsIfAny, {"Amazon Web Services"}},
    {"pythondocx_court-exif.jpg", Expect::kAnything, {}},
    {"pythondocx_jpeg420exif_truncated.jpg", Expect::kAnything, {}},
    {"exiftool_Canon.jpg", Expect::kAnything, {}},
    {"pythondocx_jfif-iguana.jpg", Expect::kAnything, {}},
};

void check_texts(const CorpusRun& run) {
  for (const auto& c : kTextCases) {
    SCOPED_TRACE(c.file);
    const FileRecord* r = run.record(c.file);
    ASSERT_NE(r, nullptr);
    const std::string text = r->extracted_text.value_or("");
    switch (c.expect) {
      case Expect::kEmpty:
        EXPECT_EQ(text, "");
        break;
      case Expect::kWordsIfAny:
        if (text.empty()) break;
        [[fallthrough]];
      case Expect::kWords:
        for (const char* word : c.words) {
          EXPECT_NE(text.find(word), std::string::npos) << "missing: " << word;
        }
        break;
      case Expect::kAnything:
        break;
    }
  }
  // A file added to the corpus gets a row above.
  std::map<std::string, bool> listed;
  for (const auto& c : kTextCases) listed[c.file] = true;
  for (const auto& [name, r] : run.by_name) EXPECT_TRUE(listed.count(name)) << "no case: " << name;
}

// The dates the detection rules must find: numeric dates in the text, EXIF capture dates.
struct DateCase {
  const char* file;
  const char* date;  // nullptr: no date
  const char* source;
};

const DateCase kDateCases[] = {
    {"invoice2data_NetpresseInvoice.pdf", "2022-11-28", "content"},  // "Date : 28/11/2022"
    {"invoice2data_oyo.pdf", "2017-12-31", "content"},               // "Date: 31/12/2017"
    {"invoice2data_Orlen.txt", "2021-01-01", "content"},             // "2021-01-01"
    // Day first wins: "03/20/2023" is no day-month date, so the due date 04/04/2023 is taken.
    {"invoice2data_AzureInterior.pdf", "2023-04-04", "content"},
    // A year-month-day date anywhere (a URL's 2017-07-24) beats the "2021年8月" a reader sees.
    {"docx2python_libreoffice_conversion.docx", "2017-07-24", "content"},
    {"pythondocx_court-exif.jpg", "2003-11-23", "exif"},  // DateTimeOriginal, not ModifyDate
    {"pythondocx_jpeg420exif_truncated.jpg", "2001-10-02", "exif"},
    {"exiftool_Canon.jpg", "2003-12-04", "exif"},
    {"pythondocx_jfif-iguana.jpg", "2008-05-30", "exif"},
    // A picture's OCR text is not searched: its dates do not count without EXIF.
    {"invoice2data_oyo.png", nullptr, nullptr},
    {"invoice2data_FlipkartInvoice.png", nullptr, nullptr},
    // Month names and two-digit years are outside the patterns.
    {"govdocs1_316267.pdf", nullptr, nullptr},         // "March 13, 2006"
    {"govdocs1_008677.pdf", nullptr, nullptr},         // "3/17/04"
    {"invoice2data_coolblue1.pdf", nullptr, nullptr},  // "19 april 2014"
    {"invoice2data_saeco.pdf", nullptr, nullptr},      // "8-9-2022"
};

void check_dates(const CorpusRun& run) {
  for (const auto& c : kDateCases) {
    SCOPED_TRACE(c.file);
    const FileRecord* r = run.record(c.file);
    ASSERT_NE(r, nullptr);
    if (c.date == nullptr) {
      EXPECT_FALSE(r->document_date.has_value()) << *r->document_date;
      EXPECT_FALSE(r->date_source.has_value());
    } else {
      EXPECT_EQ(r->document_date.value_or("none"), c.date);
      EXPECT_EQ(r->date_source.value_or("none"), c.source);
    }
  }
}

// A reader's month-only or year-only date counts as got when the stored date lies in it.
bool date_matches(const std::optional<std::string>& stored, const std::string& human) {
  return stored && stored->compare(0, human.size(), human) == 0;
}

void report_human_dates(const CorpusRun& run) {
  int with_date = 0, got = 0;
  std::string misses;
  for (const auto& row : read_manifest()) {
    if (row.human_date.empty() || !is_supported_extension(row.file)) continue;
    const FileRecord* r = run.record(row.file);
    ASSERT_NE(r, nullptr) << row.file;
    ++with_date;
    if (date_matches(r->document_date, row.human_date)) {
      ++got;
    } else {
      misses += "  " + row.file + ": reader " + row.human_date + ", stored " +
                r->document_date.value_or("none") + "\n";
    }
  }
  std::printf("corpus dates: %d of %d documents with a human date got it\n%s", got, with_date,
              misses.c_str());
  // The count the rules reach today (the dated invoices and the EXIF photos); a drop is a fault.
  EXPECT_GE(got, 7);
}

// One test, so that the corpus (about 30 s, most of it OCR) is indexed once per run.
TEST(CorpusTest, IndexesTheRealDocumentsAsAUserExpects) {
  CorpusRun run;
  index_corpus(run);
  if (!HasFatalFailure()) {
    {
      SCOPED_TRACE("stored rows");
      check_rows(run);
    }
    {
      SCOPED_TRACE("temporary files and extraction log");
      check_leftovers_and_log(run);
    }
    {
      SCOPED_TRACE("texts");
      check_texts(run);
    }
    {
      SCOPED_TRACE("dates");
      check_dates(run);
      report_human_dates(run);
    }
  }
  run.cell.lock().replace(db::Connection());
}

}  // namespace
}  // namespace quelvora::indexer
