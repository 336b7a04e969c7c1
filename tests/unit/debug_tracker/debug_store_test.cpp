/*
 * Tests how stored debug data is parsed from JSON and what a new store starts with. Records may be
 * objects with named fields or arrays with fields by position, and both must give the same values.
 * One test compares a full store in each form, the next runs small stores built by store_with
 * through accepted and refused variants, and another probes the nesting limit. The parser is
 * handed text, so no file is needed.
 */
#include "debug_tracker/debug_store.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_kit.h"

namespace quelvora::debug_tracker {
namespace {

// Holds fields the parser does not know (extra_top, unknown, ignored), which have to be skipped,
// and leaves out parse_error, which may be missing. The two largest numbers are the 64-bit and
// 32-bit unsigned maxima.
const char* kCompleteObject = R"({
  "description": "d", "created": "2026-01-02T03:04:05+00:00", "version": "1.0",
  "extra_top": {"anything": [1, 2, {"deep": null}]},
  "files_processed": [{
    "id": "f1", "timestamp": "t", "file_path": "/w/a.pdf", "file_name": "a.pdf",
    "file_type": "pdf", "file_size": 18446744073709551615, "processing_stage": "done",
    "unknown": 5,
    "extraction": {"method_used": "pdf", "text_length": 12, "text_preview": "hello",
                   "extraction_time_ms": 7, "garbage_detected": false, "garbage_ratio": 0.25,
                   "ocr_used": true, "ocr_success": true, "ignored": "x"},
    "ai_request": {"system_prompt": "s", "user_message": "u", "extracted_text_length": 3,
                   "text_sent_to_ai": "abc"},
    "ai_response": {"raw_response": "{}", "parsed_successfully": true,
                    "response_time_ms": 9},
    "classification": {"category": "finance", "cluster": "bank", "confidence": 1,
                       "summary": "sum", "entities": {"a": [1, "two"], "b": null},
                       "ai_suggested_folder": "F", "ai_suggested_filename": "n.pdf"},
    "errors": ["e1"], "warnings": []
  }],
  "processing_stats": [1, 2, 3, 4, 4294967295],
  "common_issues": [{"issue_type": "ocr", "description": "blurry",
                     "affected_files": ["/w/a.pdf"], "solution": "rescan"}],
  "ai_performance": {"category_accuracy": {"finance": {"count": 2, "avg_confidence": 0.5,
                                                       "files": ["a", "b"]}},
                     "confidence_distribution": [0.1, 1, 2.5e-1]}
}
)";

// The same store with every record in array form.
const char* kCompleteArray = R"(["d", "2026-01-02T03:04:05+00:00", "1.0",
  [["f1", "t", "/w/a.pdf", "a.pdf", "pdf", 18446744073709551615, "done",
    ["pdf", 12, "hello", 7, false, 0.25, true, true],
    ["s", "u", 3, "abc"],
    ["{}", true, null, 9],
    ["finance", "bank", 1, "sum", {"a": [1, "two"], "b": null}, "F", "n.pdf"],
    ["e1"], []]],
  [1, 2, 3, 4, 4294967295],
  [["ocr", "blurry", ["/w/a.pdf"], "rescan"]],
  [{"finance": [2, 0.5, ["a", "b"]]}, [0.1, 1, 0.25]]]

)";

// Shared by both forms: whatever differs in the text must have disappeared once it is parsed.
void expect_complete(const DebugDatabase& db) {
  EXPECT_EQ(db.description, "d");
  EXPECT_EQ(db.created, "2026-01-02T03:04:05+00:00");
  ASSERT_EQ(db.files_processed.size(), 1u);
  const FileProcessingRecord& f = db.files_processed[0];
  EXPECT_EQ(f.file_size, 18446744073709551615ull);
  EXPECT_EQ(f.extraction.method_used, "pdf");
  EXPECT_EQ(f.extraction.text_length, 12u);
  EXPECT_DOUBLE_EQ(f.extraction.garbage_ratio, 0.25);
  EXPECT_TRUE(f.extraction.ocr_success);
  EXPECT_EQ(f.ai_request.text_sent_to_ai, "abc");
  // Missing in the object form and null in the array form, where a position cannot be left out;
  // both mean no error.
  EXPECT_FALSE(f.ai_response.parse_error.has_value());
  EXPECT_EQ(f.ai_response.response_time_ms, 9u);
  // Written as the integer 1 in the text, which a floating-point field accepts.
  EXPECT_DOUBLE_EQ(f.classification.confidence, 1.0);
  ASSERT_EQ(f.classification.entities.size(), 2u);
  // Entity values keep their JSON shape, so a list that mixes a number and a string still has both
  // items, and a null is still there.
  EXPECT_EQ(f.classification.entities.at("a").items().size(), 2u);
  EXPECT_TRUE(f.classification.entities.at("b").is_null());
  EXPECT_EQ(f.errors, std::vector<std::string>{"e1"});
  EXPECT_EQ(db.processing_stats.total_files, 1u);
  // The last of the five positions; it also shows that the counters hold the full unsigned 32-bit
  // range.
  EXPECT_EQ(db.processing_stats.failed_classifications, 4294967295u);
  ASSERT_EQ(db.common_issues.size(), 1u);
  EXPECT_EQ(db.common_issues[0].solution, "rescan");
  ASSERT_EQ(db.ai_performance.category_accuracy.count("finance"), 1u);
  EXPECT_EQ(db.ai_performance.category_accuracy.at("finance").count, 2u);
  EXPECT_EQ(db.ai_performance.confidence_distribution, (std::vector<double>{0.1, 1.0, 0.25}));
}

TEST(DebugStoreParse, CompleteStoreInBothForms) {
  for (const char* text : {kCompleteObject, kCompleteArray}) {
    SCOPED_TRACE(text);
    auto db = parse_debug_database(text);
    ASSERT_OK(db);
    expect_complete(*db);
  }
}

// A minimal valid store in object form with one substitution applied.
std::string store_with(const std::string& stats, const std::string& response = "",
                       const std::string& tail = "") {
  std::string files = "[]";
  // With a response, the list holds one record in array form around it. The response text goes in
  // as it is, so it may itself be an object or an array.
  if (!response.empty()) {
    files = R"([{"id":"f","timestamp":"t","file_path":"p","file_name":"n","file_type":"x",
      "file_size":1,"processing_stage":"s",
      "extraction":["m",0,"",0,false,0,false,false],
      "ai_request":["s","u",0,""],"ai_response":)" +
            response + R"(,
      "classification":["c","k",0.5,"s",{},"f","n"],"errors":[],"warnings":[]}])";
  }
  return R"({"description":"d","created":"c","version":"1.0","files_processed":)" + files +
         R"(,"processing_stats":)" + stats +
         R"(,"common_issues":[],"ai_performance":{"category_accuracy":{},
         "confidence_distribution":[]}})" +
         tail;
}

TEST(DebugStoreParse, AcceptsAndRefuses) {
  const std::string ok_stats = "[0,0,0,0,0]";
  // In object form a repeated or missing counter is refused and an unknown one skipped; in array
  // form the length has to match exactly. Counters need an integer literal in range, so 2.0 and
  // 1e0 fail although their value is whole, and 4294967296 is one too many for 32 bits. Only white
  // space may follow the store, and a byte order mark in front is refused.
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {store_with(ok_stats), true},
      {store_with(ok_stats, "", "\n\n \t\r\n"), true},
      {store_with(R"({"total_files":1,"successful_extractions":2,"failed_extractions":3,
        "successful_classifications":4,"failed_classifications":5,"other":"skip"})"),
       true},
      {store_with(ok_stats, R"({"raw_response":"r","parsed_successfully":false,
        "parse_error":null,"response_time_ms":1})"),
       true},
      {store_with(ok_stats, R"({"raw_response":"r","parsed_successfully":false,
        "parse_error":"bad","response_time_ms":1})"),
       true},
      {store_with(ok_stats, R"({"raw_response":"r","parsed_successfully":false,
        "parse_error":5,"response_time_ms":1})"),
       false},
      {store_with("[4294967296,0,0,0,0]"), false},
      {store_with("[-1,0,0,0,0]"), false},
      {store_with("[2.0,0,0,0,0]"), false},
      {store_with("[1e0,0,0,0,0]"), false},
      {store_with("[0,0,0,0]"), false},
      {store_with("[0,0,0,0,0,0]"), false},
      {store_with(R"({"total_files":1,"total_files":1,"successful_extractions":2,
        "failed_extractions":3,"successful_classifications":4,"failed_classifications":5})"),
       false},
      {store_with(R"({"successful_extractions":2,"failed_extractions":3,
        "successful_classifications":4,"failed_classifications":5})"),
       false},
      {store_with(ok_stats, R"(["r",false,null])"), false},
      {store_with(ok_stats, "", " {}"), false},
      {"\xEF\xBB\xBF" + store_with(ok_stats), false},
      {"{}", false},
      {"null", false},
      {R"({"description":null,"created":"c","version":"1.0","files_processed":[],
        "processing_stats":[0,0,0,0,0],"common_issues":[],
        "ai_performance":[{},[]]})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto db = parse_debug_database(c.text);
    // If a store expected to be valid is refused, the parser's message is printed with the
    // failure.
    EXPECT_EQ(db.has_value(), c.valid) << (db ? "" : db.error().message);
  }
}

TEST(DebugStoreParse, NestingLimit) {
  auto nested = [](int depth) {
    // `entities` values may be any JSON value: nest arrays there. The store, the list, the
    // record, its classification array and the entities map make five levels.
    int inner = depth - 5;
    // Each inner level is one pair of brackets: depth 127 leaves 127 - 5 = 122 pairs.
    std::string value = std::string(inner, '[') + std::string(inner, ']');
    return R"({"description":"d","created":"c","version":"1.0","files_processed":[
      {"id":"f","timestamp":"t","file_path":"p","file_name":"n","file_type":"x",
      "file_size":1,"processing_stage":"s","extraction":["m",0,"",0,false,0,false,false],
      "ai_request":["s","u",0,""],"ai_response":["r",true,null,0],
      "classification":["c","k",0.5,"s",{"e":)" +
           value + R"(},"f","n"],"errors":[],
      "warnings":[]}],"processing_stats":[0,0,0,0,0],"common_issues":[],
      "ai_performance":[{},[]]})";
  };
  // The two texts differ by a single pair of brackets, so depth alone decides: 127 levels pass and
  // 128 do not.
  EXPECT_TRUE(parse_debug_database(nested(127)));
  EXPECT_FALSE(parse_debug_database(nested(128)));
}

TEST(DebugStoreDefault, Values) {
  DebugDatabase db = default_debug_database();
  EXPECT_EQ(db.description, "Quelvora - File Processing Metadata & Debugging Data");
  EXPECT_EQ(db.version, "1.0");
  EXPECT_TRUE(db.files_processed.empty());
  EXPECT_TRUE(db.common_issues.empty());
  EXPECT_EQ(db.processing_stats.total_files, 0u);
  EXPECT_TRUE(db.ai_performance.category_accuracy.empty());
  EXPECT_TRUE(db.ai_performance.confidence_distribution.empty());
  // 25 is the length of a time to the second with its offset, as in 2026-01-02T03:04:05+00:00;
  // fractions of a second may make it longer. The check also keeps the substr and the index below
  // inside the string.
  ASSERT_GE(db.created.size(), 25u);
  // Taken from the end, since the length before the offset is not fixed. The time has to be given
  // in UTC.
  EXPECT_EQ(db.created.substr(db.created.size() - 6), "+00:00");
  EXPECT_EQ(db.created[10], 'T');
}

}  // namespace
}  // namespace quelvora::debug_tracker
