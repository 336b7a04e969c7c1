// The application handle: data folders, event emission to the front end, and the version.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "common/result.h"

namespace quelvora::platform {

class AppHandle {
 public:
  // Receives (event name, compact JSON payload); called from any thread.
  using EventSink = std::function<void(const std::string&, const std::string&)>;

  AppHandle(std::string version, EventSink sink)
      : version_(std::move(version)), sink_(std::move(sink)) {}

  Result<std::filesystem::path> app_data_dir() const;
  Result<std::filesystem::path> user_data_dir() const;
  const std::string& version() const { return version_; }

  // Failures to deliver are the sink's business; emitting never fails for the caller.
  void emit(const std::string& event, const std::string& payload_json) const {
    if (sink_) sink_(event, payload_json);
  }

 private:
  std::string version_;
  EventSink sink_;
};

}  // namespace quelvora::platform
