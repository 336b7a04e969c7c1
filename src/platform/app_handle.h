// The application handle: data folders, event emission to the front end, opening files with the
// desktop's default application, and the version.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "common/result.h"
#include "platform/opener.h"

namespace quelvora::platform {

class AppHandle {
 public:
  // Receives (event name, compact JSON payload); called from any thread.
  using EventSink = std::function<void(const std::string&, const std::string&)>;

  // Without an opener nothing is ever launched (a RefusingOpener).
  AppHandle(std::string version, EventSink sink, std::shared_ptr<Opener> opener = nullptr)
      : version_(std::move(version)),
        sink_(std::move(sink)),
        opener_(opener ? std::move(opener) : std::make_shared<RefusingOpener>()) {}

  Result<std::filesystem::path> app_data_dir() const;
  Result<std::filesystem::path> user_data_dir() const;
  const std::string& version() const { return version_; }
  // Hands `path` to the desktop's default application (see platform/opener.h).
  Status open_path(const std::string& path) const { return opener_->open(path); }

  // Failures to deliver are the sink's business; emitting never fails for the caller.
  void emit(const std::string& event, const std::string& payload_json) const {
    if (sink_) sink_(event, payload_json);
  }

 private:
  std::string version_;
  EventSink sink_;
  std::shared_ptr<Opener> opener_;
};

}  // namespace quelvora::platform
