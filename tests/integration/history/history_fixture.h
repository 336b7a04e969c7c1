// A running back end for the conversation tests, with helpers for payloads and files.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "integration/app/app_fixture.h"
#include "support/test_kit.h"

namespace quelvora::app::testing {

using test_support::read_file;

struct Msg {
  std::string role;
  std::string text;
  std::string timestamp;
};

class HistoryFixture : public AppFixture {
 protected:
  std::filesystem::path conv_dir() const {
    return root_ / "data" / "app.quelvora" / "conversations";
  }

  // The two optional arguments are complete JSON members, name and value together, and are
  // inserted unquoted; an empty string leaves the member out. This lets a test send an id or title
  // of any JSON type, such as "id":null.
  static std::string payload(const std::vector<Msg>& messages, const std::string& id_member = "",
                             const std::string& title_member = "") {
    std::string out = "{\"payload\":{";
    if (!id_member.empty()) out += id_member + ",";
    if (!title_member.empty()) out += title_member + ",";
    out += "\"messages\":[";
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (i > 0) out += ",";
      out += "{\"role\":" + quote(messages[i].role) + ",\"text\":" + quote(messages[i].text) +
             ",\"timestamp\":" + quote(messages[i].timestamp) + "}";
    }
    return out + "]}}";
  }

  // Saves and gives the answer's summary.
  json::Node save(const std::vector<Msg>& messages, const std::string& id_member = "",
                  const std::string& title_member = "") {
    return parsed(ok("cmd_save_conversation", payload(messages, id_member, title_member)));
  }

  // An existing file is replaced, and the parent folder must exist already because the stream does
  // not create it.
  static void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
  }

  std::vector<std::string> dir_names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(conv_dir())) {
      out.push_back(e.path().filename().string());
    }
    // Directory iteration order is unspecified, so the names are sorted before tests compare them
    // with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string text_of(const std::string& sql) {
    auto v = conn()->query_single_text(sql);
    // A failed query comes back as its message in angle brackets, so a comparison with the
    // expected text fails and displays the cause.
    return v ? *v : "<" + v.error().message + ">";
  }
  int64_t count_of(const std::string& sql) {
    auto v = conn()->query_single_i64(sql);
    EXPECT_TRUE(v) << sql;
    // The value -1 cannot be a row count, so a failed query is not mistaken for an empty table.
    return v ? *v : -1;
  }

  // A transcript file's text with the given metadata id and updated time.
  static std::string transcript(const std::string& id, const std::string& updated,
                                const std::string& title = "T") {
    // Only id, title and updated_at vary. The file_path is a fixed location that differs from
    // wherever the test stores the text, and the message list is empty.
    return "{\"metadata\":{\"id\":" + quote(id) + ",\"title\":" + quote(title) +
           ",\"file_path\":\"/elsewhere/x.md\",\"created_at\":\"2024-01-01T00:00:00+00:00\","
           "\"updated_at\":" +
           quote(updated) + ",\"preview\":\"\"},\"messages\":[]}";
  }
};

}  // namespace quelvora::app::testing
