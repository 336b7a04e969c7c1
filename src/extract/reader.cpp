/*
 * Reads PDF, DOCX and PNG files through separate reader processes and turns their framed answers
 * into results. A request method calls `send`, which takes an idle worker from the pool or starts
 * one, then `next_answer` gathers bytes until a whole frame is there or a limit is passed. `stop`
 * ends the worker and keeps the error, so later requests of the same reading return it at once. A
 * worker that was not stopped goes back to the pool when the reading is destroyed. The pool and
 * the starting thread are shared by the whole process, each behind its own mutex.
 */
#include "extract/reader.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "common/log_line.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/unique_fd.h"

#ifndef QUELVORA_LIBEXECDIR
// Must be relative: it is joined to the program's folder, and an absolute path would replace
// everything before it.
#define QUELVORA_LIBEXECDIR "libexec"
#endif

namespace quelvora::extract {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::milliseconds(100);  // how often a busy worker's memory is read
// Time for a worker to finish a request it was told to stop, beyond the file's deadline.
constexpr auto kStopGrace = std::chrono::seconds(2);
constexpr int kExitOutOfMemory = 86;  // as the reader's worker.h says
constexpr const char* kProgramName = "quelvora-extract";
constexpr std::size_t kMaxIdleAhead = 8;  // workers started ahead stop at this many idle

// The sanitizers reserve terabytes of address space for their shadow memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceLimitWorks = false;
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif

// The file type is checked as well because a folder can pass `X_OK` too. With the error code
// overload, a path that does not exist gives false and does not throw.
bool is_executable(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// Whole seconds are shown as such: 60000 ms gives "60 s", while 1500 ms stays "1500 ms".
std::string describe_duration(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// Set per thread. On the spawner's own thread it also prevents a deadlock: a queued job that
// starts a worker would otherwise queue a second job there and wait for it forever.
thread_local bool thread_outlives_workers = false;

// A worker's parent-death signal follows the thread that started it, and a command's thread may
// end: such threads have their workers started by this one thread, which lives as long as the
// process.
class Spawner {
 public:
  static Spawner& instance() {
    // Never deleted, because the detached thread goes on using it until the process ends.
    static Spawner* spawner = new Spawner();
    return *spawner;
  }
  Result<platform::ChildProcess> start(const platform::Command& command) {
    if (thread_outlives_workers) return platform::ChildProcess::start(command);
    std::promise<Result<platform::ChildProcess>> promise;
    auto result = promise.get_future();
    // The job refers to this call's `command` and `promise`, which must live until it has run;
    // `get` below waits for that. When `run` fails, nothing was queued, so returning early leaves
    // no job behind.
    if (Status s = run([&] { promise.set_value(platform::ChildProcess::start(command)); }); !s) {
      return s.error();
    }
    return result.get();
  }
  // Runs `job` on the thread, without waiting for it.
  Status run(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (!thread_started_) {
        try {
          std::thread([this] { serve(); }).detach();
        } catch (const std::system_error& e) {
          return make_error(e.what());
        }
        // Set only once the thread exists, so that after a failed start the next call tries again.
        thread_started_ = true;
      }
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
    return {};
  }

 private:
  void serve() {
    thread_outlives_workers = true;
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      // Jobs run unlocked, so other threads can queue more while a process is being started.
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool thread_started_ = false;
};

// Holds what is fixed when a worker starts: program, memory limit and extra arguments, one per
// line. The deadline is left out since the app alone enforces it, so readings that differ only in
// that share workers.
std::string settings_key(const ReaderSettings& s) {
  std::string key = reader_program(s) + '\n' + std::to_string(s.memory_limit);
  for (const std::string& a : s.extra_args) key += '\n' + a;
  return key;
}

}  // namespace

// A worker is owned by either the pool or one reading, never both. The socket is declared after
// the child and so is destroyed before it; the reader takes the closed socket as its signal to
// finish.
class FileReading::Worker {
 public:
  platform::ChildProcess child;
  platform::UniqueFd socket;
  std::string key;
  std::string buffer;  // bytes read past the last whole frame
};

namespace {

// The idle workers, kept for the next file. As many as may read side by side are kept; more are
// ended.
class Pool {
 public:
  static Pool& instance() {
    static Pool* pool = new Pool();
    return *pool;
  }
  // Gives the worker that has been idle longest among those with this key, or null when there is
  // none. It may have died meanwhile, which the caller must check.
  std::unique_ptr<FileReading::Worker> take(const std::string& key) {
    std::lock_guard lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if ((*it)->key != key) continue;
      auto worker = std::move(*it);
      idle_.erase(it);
      return worker;
    }
    return nullptr;
  }
  std::size_t idle_count(const std::string& key) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(idle_.begin(), idle_.end(), [&](const auto& w) { return w->key == key; }));
  }
  void give_back(std::unique_ptr<FileReading::Worker> worker) {
    // Declared before the lock so that it is destroyed after it: the surplus worker is disposed of
    // without holding up other threads at the mutex.
    std::unique_ptr<FileReading::Worker> surplus;
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(worker));
    if (idle_.size() > kMaxIdle) {
      // The limit counts workers of all keys together. The one idle longest goes, so workers with
      // settings no longer in use are gradually pushed out.
      surplus = std::move(idle_.front());
      idle_.pop_front();
    }
  }

 private:
  static constexpr std::size_t kMaxIdle = 16;
  std::mutex mutex_;
  std::deque<std::unique_ptr<FileReading::Worker>> idle_;
};

Result<std::unique_ptr<FileReading::Worker>> start_worker(const ReaderSettings& settings) {
  const std::string program = reader_program(settings);
  if (program.empty()) {
    return make_error(std::string("the text reader ") + kProgramName + " is not installed");
  }
  int pair[2];
  // Close-on-exec keeps both ends out of other processes started at the same moment. The reader's
  // own end is therefore listed in `inherited_fds` below.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return make_error(platform::os_error_text(errno));
  }
  // The reader's end closes here when the function returns. Were the app to keep it open, `recv`
  // would never report the end of the stream after a worker's death.
  platform::UniqueFd ours(pair[0]), theirs(pair[1]);
  platform::Command cmd;
  cmd.program = program;
  cmd.args = {"--socket=" + std::to_string(theirs.get())};
  cmd.args.insert(cmd.args.end(), settings.extra_args.begin(), settings.extra_args.end());
  cmd.clean_environment = true;
  // Without an address-space limit, the resident memory check in `next_answer` is what bounds the
  // worker.
  cmd.address_space_limit = kAddressSpaceLimitWorks ? settings.memory_limit : 0;
  cmd.inherited_fds = {theirs.get()};
  auto child = Spawner::instance().start(cmd);
  if (!child) {
    return make_error("the text reader cannot be started: " + child.error().message);
  }
  auto worker = std::make_unique<FileReading::Worker>();
  worker->child = std::move(*child);
  worker->socket = std::move(ours);
  worker->key = settings_key(settings);
  return worker;
}

}  // namespace

void starts_workers_itself() { thread_outlives_workers = true; }

void start_workers_ahead(const ReaderSettings& settings, std::size_t count) {
  const std::string key = settings_key(settings);
  for (std::size_t i = 0; i < count; ++i) {
    // Copied: the caller's settings need not outlive the jobs.
    auto job = [settings, key] {
      // Checked when the job runs, not when it is queued, so it counts workers that earlier jobs
      // added. If 20 are asked for and none is taken meanwhile, the first 8 jobs start one each
      // and the other 12 do nothing.
      if (Pool::instance().idle_count(key) >= kMaxIdleAhead) return;
      auto worker = start_worker(settings);
      if (worker) Pool::instance().give_back(std::move(*worker));
    };
    // Without the starting thread the remaining jobs would fail too. Nothing is reported: a
    // reading then starts its own worker and meets the error itself.
    if (!Spawner::instance().run(std::move(job))) return;
  }
}

// A program named in the settings is returned unchecked. Otherwise, for an app at /opt/q/bin/app,
// the reader is looked for in /opt/q/bin and then, with the default folder, in
// /opt/q/libexec/quelvora.
std::string reader_program(const ReaderSettings& settings) {
  if (!settings.program.empty()) return settings.program;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const std::filesystem::path dir = exe.parent_path();
  for (const auto& candidate :
       {dir / kProgramName, dir / ".." / QUELVORA_LIBEXECDIR / "quelvora" / kProgramName}) {
    if (is_executable(candidate)) return candidate.lexically_normal().native();
  }
  return {};
}

// The time runs from here, not from the first request, and covers all requests of the file.
// `settings` is kept by reference and must outlive the reading.
FileReading::FileReading(const ReaderSettings& settings)
    : settings_(settings), deadline_(Clock::now() + settings.deadline) {}

FileReading::~FileReading() {
  if (worker_ && !stopped_) Pool::instance().give_back(std::move(worker_));
}

bool FileReading::past_deadline() const { return Clock::now() >= deadline_; }

// Destroys the worker, so a caller must return at once and not touch it again. Message texts that
// need its exit status are built before the call.
Error FileReading::stop(const std::string& why) {
  if (worker_) (void)worker_->child.end();
  worker_.reset();
  // A reader killed by a forced exit says nothing of the file: it is not to be remembered.
  stopped_ = platform::child_processes_ending() ? make_error(platform::kEndingText)
                                                : make_error(why, Error::Kind::kStopped);
  return *stopped_;
}

Status FileReading::send(Frame type, std::string_view payload, int fd) {
  // A reading does not recover from a stop: a fresh worker would only meet the same file again.
  if (stopped_) return *stopped_;
  if (!worker_) {
    worker_ = Pool::instance().take(settings_key(settings_));
    // One that died while idle (killed from outside) is no use.
    if (worker_ && worker_->child.has_ended()) worker_.reset();
    if (!worker_) {
      auto started = start_worker(settings_);
      // Not recorded in `stopped_`, so a later request tries to start a worker again.
      if (!started) return started.error();
      worker_ = std::move(*started);
    }
  }
  if (Status s = send_frame(worker_->socket.get(), type, payload, fd); !s) {
    (void)worker_->child.end();
    return stop("the text reader stopped (" +
                platform::describe_wait_status(worker_->child.exit_status()) + ")");
  }
  return {};
}

// Needs a worker, so it may be called only after a successful `send`. An error from here has
// always gone through `stop`.
Result<std::pair<Frame, std::string>> FileReading::next_answer(Clock::time_point deadline) {
  Worker& w = *worker_;
  for (;;) {
    // Buffered bytes are looked at before the limits, so an answer that has fully arrived still
    // counts after the deadline. A frame with 100 payload bytes takes 116; of 150 buffered bytes,
    // 34 stay for the next call.
    if (w.buffer.size() >= kFrameHeaderBytes) {
      const FrameHeader h = decode_header(w.buffer.data());
      // Checked before the sum below, which a huge length could overflow, and before more bytes
      // are gathered for it.
      if (h.length > kMaxFramePayload) return stop("the text reader stopped (a malformed answer)");
      const std::size_t whole = kFrameHeaderBytes + static_cast<std::size_t>(h.length);
      if (w.buffer.size() >= whole) {
        std::string payload = w.buffer.substr(kFrameHeaderBytes, h.length);
        w.buffer.erase(0, whole);
        if (h.type == Frame::kLog) {
          write_log(payload);
          continue;
        }
        return std::pair<Frame, std::string>(h.type, std::move(payload));
      }
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      return stop("the text reader went over its time limit of " +
                  describe_duration(settings_.deadline));
    }
    // Reached at least about every 100 ms while waiting, since the poll below lasts no longer than
    // `kTick`.
    if (w.child.resident_bytes() > settings_.memory_limit) {
      return stop("the text reader went over its memory limit of " +
                  std::to_string(settings_.memory_limit >> 20) + " MiB");
    }
    pollfd p{w.socket.get(), POLLIN, 0};
    // Rounded up to whole milliseconds: with 0.3 ms left, a wait of 0 would make the loop spin
    // until the deadline.
    const auto wait = std::min<Clock::duration>(kTick, deadline - now);
    const int ready =
        ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    if (ready <= 0) continue;
    char buf[64 * 1024];
    const ssize_t n = ::recv(w.socket.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n > 0) {
      w.buffer.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // The worker is gone: its status says how.
    const int status = w.child.end();
    // The worker exits this way when an allocation fails, so the message is the same as for the
    // resident memory check above.
    if (WIFEXITED(status) && WEXITSTATUS(status) == kExitOutOfMemory) {
      return stop("the text reader went over its memory limit of " +
                  std::to_string(settings_.memory_limit >> 20) + " MiB");
    }
    return stop("the text reader stopped (" + platform::describe_wait_status(status) + ")");
  }
}

Result<PdfPages> FileReading::pdf_pages(int fd, std::size_t max_pages) {
  std::string request;
  put_u32(request, static_cast<std::uint32_t>(std::min<std::size_t>(max_pages, UINT32_MAX)));
  if (Status s = send(Frame::kPdfPages, request, fd); !s) return s.error();
  auto answer = next_answer(deadline_);
  if (!answer) return answer.error();
  // The worker answered properly and stays usable; only this file failed.
  if (answer->first == Frame::kFailed) return make_error(answer->second);
  if (answer->first != Frame::kPdfPagesOk) return stop("the text reader stopped (out of turn)");
  const std::string_view in = answer->second;
  std::size_t pos = 0;
  std::uint64_t count = 0;
  PdfPages pages;
  if (!get_u64(in, pos, count)) return stop("the text reader stopped (a malformed answer)");
  pages.page_count = static_cast<std::size_t>(count);
  while (pos < in.size()) {
    std::uint32_t number = 0;
    std::uint64_t length = 0;
    // Compared with what is left, because `pos + length` could wrap around. A page with the text
    // "abc" takes 4 + 8 + 3 = 15 bytes.
    if (!get_u32(in, pos, number) || !get_u64(in, pos, length) || length > in.size() - pos) {
      return stop("the text reader stopped (a malformed answer)");
    }
    pages.pages.emplace_back(static_cast<int>(number), std::string(in.substr(pos, length)));
    pos += static_cast<std::size_t>(length);
  }
  return pages;
}

Result<DocxBodyText> FileReading::docx_body(int fd) {
  if (Status s = send(Frame::kDocxBody, {}, fd); !s) return s.error();
  auto answer = next_answer(deadline_);
  if (!answer) return answer.error();
  if (answer->first == Frame::kFailed) return make_error(answer->second);
  if (answer->first != Frame::kDocxBodyOk) return stop("the text reader stopped (out of turn)");
  std::size_t pos = 0;
  std::uint64_t paragraphs = 0, bytes = 0;
  if (!get_u64(answer->second, pos, paragraphs) || !get_u64(answer->second, pos, bytes)) {
    return stop("the text reader stopped (a malformed answer)");
  }
  DocxBodyText body;
  body.paragraphs = static_cast<std::size_t>(paragraphs);
  body.text_bytes = static_cast<std::size_t>(bytes);
  // Everything after the two 8-byte numbers. `text_bytes` may be larger, as it is the length of
  // the whole text.
  body.text_start = answer->second.substr(pos);
  return body;
}

// The worker sends one picture and then waits for kMediaNext or kMediaStop. When the sink fails
// midway, the rest of that picture is still received but dropped, because the worker does not
// listen before its kMediaEnd.
Status FileReading::docx_media(int fd, MediaSink& sink) {
  if (Status s = send(Frame::kDocxMedia, {}, fd); !s) return s;
  std::optional<Error> failed;  // the sink's, which ends the reading once the worker has stopped
  bool stopping = false;
  for (;;) {
    // Once told to stop, the worker gets two seconds more, counted from now if the deadline has
    // passed, so that it can finish with kDone and be used again.
    auto answer =
        next_answer(stopping ? std::max(deadline_, Clock::now()) + kStopGrace : deadline_);
    if (!answer) return answer.error();
    switch (answer->first) {
      case Frame::kMediaBegin:
        if (!failed) {
          if (Status s = sink.begin(answer->second); !s) failed = s.error();
        }
        break;
      case Frame::kMediaData:
        if (!failed) {
          if (Status s = sink.write(answer->second); !s) failed = s.error();
        }
        break;
      case Frame::kMediaEnd: {
        bool more = false;
        if (!failed) {
          Result<bool> r = sink.end(answer->second == "1");
          if (!r) failed = r.error();
          more = r && *r;
        }
        stopping = !more;
        if (Status s = send(more ? Frame::kMediaNext : Frame::kMediaStop, {}, -1); !s) return s;
        break;
      }
      case Frame::kDone:
        // The sink's error is returned only now, with the conversation complete, so the worker can
        // go back to the pool.
        if (failed) return *failed;
        return {};
      default:
        return stop("the text reader stopped (out of turn)");
    }
  }
}

Result<std::optional<std::string>> FileReading::png_date_time(int fd) {
  if (Status s = send(Frame::kPngDate, {}, fd); !s) return s.error();
  auto answer = next_answer(deadline_);
  if (!answer) return answer.error();
  // No date is a success with an empty value, not an error.
  if (answer->first == Frame::kDone) return std::optional<std::string>();
  if (answer->first != Frame::kText) return stop("the text reader stopped (out of turn)");
  return std::optional<std::string>(std::move(answer->second));
}

}  // namespace quelvora::extract
