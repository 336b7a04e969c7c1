// End to end: quelvora-test-host as a child process pointed at the loopback stand-in for the AI
// service; real documents are indexed, then classified through the commands the page calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_ai_service.h"
#include "support/host_process.h"
#include "support/test_kit.h"

namespace {

namespace fs = std::filesystem;

using quelvora::test_support::HostOptions;
using quelvora::test_support::HostProcess;

fs::path corpus_dir() {
  if (const char* dir = std::getenv("QV_CORPUS_DIR")) return dir;
  return QV_CORPUS_DIR;
}

// Documents of every indexed kind: two invoices, a contract notice, a government report, plain
// notes and a photo whose recognised text is too thin, so it is described first.
const char* const kDocuments[] = {
    "invoice2data_AzureInterior.pdf",
    "invoice2data_Orlen.txt",
    "docx2python_invalid_tag_name.docx",
    "govdocs1_427669.pdf",
    "djhove_notepad_pc.txt",
    "pythondocx_court-exif.jpg",
};

class ClassifyThroughHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(HostProcess::binary())) GTEST_SKIP() << "quelvora-test-host is not built";
    if (!fs::exists(corpus_dir() / kDocuments[0])) GTEST_SKIP() << "no corpus at " << corpus_dir();
    fs::create_directories(root_ / "docs");
    for (const char* name : kDocuments) fs::copy_file(corpus_dir() / name, root_ / "docs" / name);
    fake_ = quelvora::testing::FakeAiService::start();
    ASSERT_TRUE(fake_);
  }

  void TearDown() override {
    host_.reset();
    fake_.reset();
  }

  // The host writes its (long) diagnostics to a file, so that it never blocks on a full pipe.
  void start_host(const std::vector<std::string>& extra_env = {}) {
    HostOptions options;
    options.data_home = root_ / "data";
    options.args = {"--port", "0", "--ai-base-url", fake_->base_url()};
    options.env = extra_env;
    options.errors = HostOptions::Errors::kToFile;
    options.errors_file = root_ / "host.err";
    host_ = std::make_unique<HostProcess>();
    ASSERT_TRUE(host_->start(options)) << host_->output_line();
  }

  nlohmann::json ipc(const std::string& cmd,
                     const nlohmann::json& args = nlohmann::json::object()) {
    return host_->ipc(cmd, args);
  }

  std::string host_stderr() { return quelvora::test_support::read_file(root_ / "host.err"); }

  quelvora::test_support::TempDir tmp_{"qv-classify-host"};
  const std::filesystem::path root_ = tmp_.path();
  std::unique_ptr<quelvora::testing::FakeAiService> fake_;
  std::unique_ptr<HostProcess> host_;
};

TEST_F(ClassifyThroughHost, IndexesAndClassifiesRealDocuments) {
  start_host();
  const std::string folder = (root_ / "docs").string();
  ASSERT_EQ(ipc("cmd_add_watched_folder", {{"folderPath", folder}})["ok"], true);
  const auto indexed = ipc("cmd_index_folder", {{"folderPath", folder}});
  ASSERT_EQ(indexed["ok"], true) << indexed.dump();
  ASSERT_EQ(indexed["value"].size(), std::size(kDocuments));

  // Without a key nothing is sent.
  EXPECT_EQ(ipc("cmd_classify_all_unclassified")["error"], "API key not set");
  EXPECT_TRUE(fake_->requests().empty());

  const std::string key = "sk-e2e-0123456789";
  ASSERT_EQ(ipc("cmd_set_api_key", {{"key", key}})["ok"], true);
  const auto batch = ipc("cmd_classify_all_unclassified");
  ASSERT_EQ(batch["ok"], true) << batch.dump();
  EXPECT_EQ(batch["value"], std::size(kDocuments));

  const auto files = ipc("cmd_get_files")["value"];
  ASSERT_EQ(files.size(), std::size(kDocuments));
  std::map<std::string, nlohmann::json> by_name;
  for (const auto& f : files) by_name[f["filename"].get<std::string>()] = f;
  const std::set<std::string> allowed = {
      "invoice", "bill",     "contract",        "tax_document", "bank_statement", "payroll",
      "report",  "proposal", "employee_record", "presentation", "image",          "other"};
  for (const auto& [name, f] : by_name) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(f["category"].is_string());
    EXPECT_TRUE(allowed.count(f["category"].get<std::string>()));
    ASSERT_TRUE(f["cluster"].is_string());
    EXPECT_EQ(f["cluster"].get<std::string>().rfind(f["category"] == "image" ? "image-" : "", 0),
              0u);
    // The stored vector is the fake's embedding of the profile: 1,536 numbers of length 1.
    const auto vector = nlohmann::json::parse(f["embedding"].get<std::string>());
    ASSERT_EQ(vector.size(), 1536u);
    double norm = 0;
    for (const auto& x : vector) norm += x.get<double>() * x.get<double>();
    EXPECT_NEAR(norm, 1.0, 1e-3);
    const auto entities = nlohmann::json::parse(f["entities"].get<std::string>());
    EXPECT_TRUE(entities.contains("vendor") && entities["dates"].is_array());
  }
  EXPECT_EQ(by_name["invoice2data_AzureInterior.pdf"]["category"], "invoice");
  EXPECT_EQ(by_name["pythondocx_court-exif.jpg"]["category"], "image");
  EXPECT_EQ(by_name["pythondocx_court-exif.jpg"]["cluster"].get<std::string>().rfind("image-", 0),
            0u);

  // One classification and one embedding per file, and a description for the photo.
  std::size_t chats = 0, embeddings = 0, descriptions = 0, with_image = 0;
  for (const auto& r : fake_->requests()) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.headers.at("authorization"), "Bearer " + key);
    const auto body = nlohmann::json::parse(r.body);
    if (r.path == "/v1/embeddings") {
      ++embeddings;
      EXPECT_EQ(body["model"], "text-embedding-3-small");
      EXPECT_EQ(body["input"].get<std::string>().rfind("filename: ", 0), 0u);
      continue;
    }
    ASSERT_EQ(r.path, "/v1/chat/completions");
    ++chats;
    EXPECT_EQ(body["model"], "gpt-5-nano-2025-08-07");
    EXPECT_EQ(body["max_completion_tokens"], 8000);
    if (!body.contains("response_format")) ++descriptions;
    if (body["messages"][1]["content"].is_array()) ++with_image;
  }
  EXPECT_EQ(embeddings, std::size(kDocuments));
  EXPECT_EQ(descriptions, 1u);
  EXPECT_EQ(chats, std::size(kDocuments) + descriptions);
  // The photo's description and its classification both carry the picture.
  EXPECT_EQ(with_image, 2u);

  const std::string err = host_stderr();
  EXPECT_NE(err.find("[CLASSIFY] OCR insufficient for image pythondocx_court-exif.jpg"),
            std::string::npos);
  EXPECT_EQ(err.find(key), std::string::npos) << "the key reached the diagnostics";

  // Classified files are not taken up again.
  EXPECT_EQ(ipc("cmd_classify_all_unclassified")["value"], 0);
}

// A file named like an invoice that is an SVG drawing another file's text, with "%PDF-" inside a
// comment: pdftoppm cannot render it, and ImageMagick, which reads by the bytes, would draw the
// SVG and with it the text file it names, to be recognised, stored and sent for classification.
TEST_F(ClassifyThroughHost, PdfThatIsAnSvgLeaksNoOtherFile) {
  const fs::path secrets = root_ / "secrets";
  fs::create_directories(secrets);
  std::ofstream(secrets / "notes.txt") << "db_password=HUNTER2 zebra\n";
  for (const auto& entry : fs::directory_iterator(root_ / "docs")) fs::remove(entry.path());
  std::ofstream(root_ / "docs" / "invoice_april.pdf")
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xi=\"http://www.w3.org/2001/XInclude\" "
         "width=\"900\" height=\"120\"><!-- %PDF-1.4 --><rect width=\"900\" height=\"120\" "
         "fill=\"white\"/><text x=\"10\" y=\"70\" font-size=\"40\" fill=\"black\"><xi:include "
         "href=\""
      << (secrets / "notes.txt").native() << "\" parse=\"text\"/></text></svg>\n";
  // Every PDF goes straight to the page-image OCR, the road on which ImageMagick is the fallback.
  start_host({"PDF_MAX_SIZE_FOR_PARSE_MB=0"});
  const std::string folder = (root_ / "docs").string();
  ASSERT_EQ(ipc("cmd_add_watched_folder", {{"folderPath", folder}})["ok"], true);
  const auto indexed = ipc("cmd_index_folder", {{"folderPath", folder}});
  ASSERT_EQ(indexed["ok"], true) << indexed.dump();
  ASSERT_EQ(indexed["value"].size(), 1u);
  ASSERT_EQ(ipc("cmd_set_api_key", {{"key", "sk-e2e-0123456789"}})["ok"], true);
  ASSERT_EQ(ipc("cmd_classify_all_unclassified")["ok"], true);

  const auto files = ipc("cmd_get_all_files")["value"];
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].dump().find("HUNTER2"), std::string::npos) << files[0].dump();
  ASSERT_FALSE(fake_->requests().empty());
  for (const auto& r : fake_->requests()) {
    EXPECT_EQ(r.body.find("HUNTER2"), std::string::npos) << r.body;
  }
  const std::string err = host_stderr();
  EXPECT_EQ(err.find("HUNTER2"), std::string::npos);
  EXPECT_NE(err.find("[OCR] ImageMagick fallback skipped: the file does not begin as a PDF\n"),
            std::string::npos)
      << err;
}

}  // namespace
