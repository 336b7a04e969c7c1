// Fuzz target for the strict JSON reader and the record readers; run by hand, not by CTest.
//
// libFuzzer (from the repository root):
//   clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     tests/fuzz/json_reader_fuzz.cpp src/json/*.cpp src/db/records_json.cpp \
//     src/db/records_read.cpp src/text/unicode.cpp $(pkg-config --cflags --libs icu-uc icu-i18n) \
//     -o /tmp/json_reader_fuzz
//   mkdir -p /tmp/fuzz_corpus && cp tests/fuzz/corpus/* /tmp/fuzz_corpus/
//   /tmp/json_reader_fuzz -max_len=4096 -max_total_time=300 /tmp/fuzz_corpus
//
// Without libFuzzer, a plain mutation loop over built-in seeds:
//   g++ -std=c++20 -g -O1 -DQV_FUZZ_STANDALONE -fsanitize=address,undefined -Isrc \
//     (the same sources and libraries) -o /tmp/json_reader_loop
//   /tmp/json_reader_loop 200000
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "db/records_json.h"

namespace {

using namespace quelvora;

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "property failed: %s\ninput: %.*s\n", what, static_cast<int>(input.size()),
               input.data());
  std::abort();
}

// A text read must succeed exactly when the parsed-value read does, give the same record, and
// survive being written in both layouts and read back.
template <class T>
void check(std::string_view input, const Result<json::Node>& tree,
           Result<T> (*from_text)(std::string_view), Result<T> (*from_value)(const json::Node&)) {
  auto a = from_text(input);
  if (!a && a.error().message.find(" at line ") == std::string::npos) fail("no position", input);
  if (!tree) {
    if (a) fail("text read without a tree", input);
    return;
  }
  auto b = from_value(*tree);
  if (a.has_value() != b.has_value()) fail("text and value reads disagree", input);
  if (!a) return;
  if (!(*a == *b)) fail("text and value records differ", input);
  if constexpr (requires(json::Writer & w) { write_json(w, *a); }) {
    for (json::Layout layout : {json::Layout::kCompact, json::Layout::kIndented}) {
      std::string out;
      json::Writer w(out, layout);
      write_json(w, *a);
      auto again = from_text(out);
      if (!again || !(*again == *a)) fail("round trip", input);
    }
  }  // a save request is only ever read
}

void run_one(std::string_view input) {
  const auto tree = json::parse(input);
  check<FileRecord>(input, tree, read_file_record_json, read_file_record_json);
  check<std::vector<FileRecord>>(input, tree, read_file_record_list, read_file_record_list);
  check<FileOperation>(input, tree, read_file_operation_json, read_file_operation_json);
  check<ActionFilters>(input, tree, read_action_filters_json, read_action_filters_json);
  check<AgentAction>(input, tree, read_agent_action_json, read_agent_action_json);
  check<ConversationMessage>(input, tree, read_conversation_message_json,
                             read_conversation_message_json);
  check<ConversationTranscript>(input, tree, read_conversation_transcript_json,
                                read_conversation_transcript_json);
  check<SaveConversationRequest>(input, tree, read_save_conversation_request,
                                 read_save_conversation_request);
  check<ClassificationResult>(input, tree, read_classification_result_json,
                              read_classification_result_json);
  check<ActivityLogEntry>(input, tree, read_activity_log_entry_json, read_activity_log_entry_json);
  (void)read_embedding_json(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  run_one(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

#ifdef QV_FUZZ_STANDALONE
int main(int argc, char** argv) {
  const std::string seeds[] = {
      R"({"metadata":{"id":"i","title":"t","file_path":"f","created_at":"c","updated_at":"u","preview":""},"messages":[{"role":"user","text":"a\nb","timestamp":"t","action":{"action_type":"s","description":"d","search_query":null,"apply_keyword_filter":true,"file_operations":[["move",1,"/a",null,"n","p"]],"filters":{"limit":-3},"response_text":null,"context_file_ids":[1,2]},"searchResults":[[1,"/p","f","txt",2,null,null,null,null,0.5,null,null,null,null,null,"i","m",false]],"operationDone":null}]})",
      R"({"operation":"m","file_id":-0,"file_path":"/a","preview":"p","x":[[[{}]]]})",
      R"([1e3, 18446744073709551616, "\ud83d\ude00", true, null])",
  };
  const long iterations = argc > 1 ? std::atol(argv[1]) : 200000;
  const char kAlphabet[] = "{}[]\",:0123456789-+.eE \n\\utrfalsn\xEF\xBB\xBF\x80";
  std::mt19937 rng(12345);
  for (const std::string& s : seeds) run_one(s);
  for (long i = 0; i < iterations; ++i) {
    std::string s = seeds[rng() % std::size(seeds)];
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const std::size_t at = rng() % s.size();
      const char c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
      switch (rng() % 4) {
        case 0:
          s[at] = c;
          break;
        case 1:
          s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), c);
          break;
        case 2:
          s.erase(at, 1 + rng() % 4);
          break;
        default:
          s.insert(at, s.substr(at, rng() % 16));
          break;
      }
    }
    run_one(s);
  }
  std::printf("%ld inputs, no property failed\n", iterations);
  return 0;
}
#endif
