// The app's side of the confined text reader: PDF pages, DOCX text and pictures, and PNG dates
// are parsed by quelvora-extract workers, a small pool of long-lived processes, each handed the
// file's open descriptor. One file's reading has a deadline; a worker that overruns it, goes over
// its memory limit or dies is ended (the next file gets a fresh one) and the reading fails with an
// error of kind kStopped whose message says why in words.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "extract/docx_xml.h"
#include "extract/media_sink.h"
#include "extract/pdf_text.h"
#include "extract/protocol.h"

namespace quelvora::extract {

struct ReaderSettings {
  // The reader program; empty: quelvora-extract beside the running program, else in the libexec
  // folder of its installation.
  std::string program;
  std::chrono::milliseconds deadline = std::chrono::seconds(60);
  // Resident memory; also the address-space limit where the build allows one (not under the
  // sanitizers, whose shadow memory needs far more address space).
  std::uint64_t memory_limit = std::uint64_t{1} << 30;
  std::vector<std::string> extra_args;  // tests: "--test-switches"
};

// Says that the calling thread lives as long as the process (a preparing thread of the indexer):
// it may then start workers itself, side by side with other such threads, rather than through the
// one thread that starts the others' (a worker's parent-death signal follows the thread that
// started it).
void starts_workers_itself();

// Starts up to `count` workers in the background and keeps them idle for the first files, so that
// an indexing run does not wait for their start (some tens of milliseconds each).
void start_workers_ahead(const ReaderSettings& settings, std::size_t count);

// Where quelvora-extract is found for `settings`; empty when nowhere.
std::string reader_program(const ReaderSettings& settings);

// One file's reading, within `settings.deadline` from its construction. Not shared between
// threads. A worker is taken from the pool at the first request and given back, if still sound,
// at the end.
class FileReading {
 public:
  explicit FileReading(const ReaderSettings& settings);
  FileReading(const FileReading&) = delete;
  FileReading& operator=(const FileReading&) = delete;
  ~FileReading();

  // The document's page count and the text of its first `max_pages` pages; fails with the
  // reader's message for what poppler cannot load.
  Result<PdfPages> pdf_pages(int fd, std::size_t max_pages);
  // The paragraph text of word/document.xml; fails with the reader's message.
  Result<DocxBodyText> docx_body(int fd);
  // Streams the file's pictures to `sink` (its failure ends the reading with it).
  Status docx_media(int fd, MediaSink& sink);
  // The EXIF DateTimeOriginal text of a PNG, if it has one.
  Result<std::optional<std::string>> png_date_time(int fd);

  bool past_deadline() const;
  const ReaderSettings& settings() const { return settings_; }

  class Worker;

 private:
  Status send(Frame type, std::string_view payload, int fd);
  // The next frame that is not a log line (those are written as they come).
  Result<std::pair<Frame, std::string>> next_answer(std::chrono::steady_clock::time_point deadline);
  Error stop(const std::string& why);

  const ReaderSettings& settings_;
  const std::chrono::steady_clock::time_point deadline_;
  std::unique_ptr<Worker> worker_;
  std::optional<Error> stopped_;
};

}  // namespace quelvora::extract
