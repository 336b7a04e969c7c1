// A compiled PCRE2 pattern: compiled once, then matched from any number of threads at once (each
// match gets its own match data). Offsets are byte offsets into the subject.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quelvora::text {

struct RegexOptions {
  bool utf = false;  // pattern and subject are UTF-8; invalid subject bytes never match
  bool ucp = false;  // \d, \w, \s, \b by Unicode properties (needs utf)
  bool caseless = false;
  bool multiline = false;       // ^ and $ at line breaks too
  bool dollar_end_only = true;  // $ only at the very end, not before a final line break
};

// One match: group 0 is the whole match; a group that did not take part is absent.
class RegexMatch {
 public:
  RegexMatch(std::string_view subject,
             std::vector<std::optional<std::pair<std::size_t, std::size_t>>> spans)
      : subject_(subject), spans_(std::move(spans)) {}
  std::size_t group_count() const { return spans_.size(); }
  std::optional<std::string_view> group(std::size_t index) const;
  std::size_t start() const { return spans_[0]->first; }
  std::size_t end() const { return spans_[0]->second; }

 private:
  std::string_view subject_;
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> spans_;
};

class Regex {
 public:
  // Fails with PCRE2's message and the offset of the fault in the pattern.
  static Result<Regex> compile(std::string_view pattern, const RegexOptions& options = {});

  // The leftmost match at or after byte `from`. The match keeps a view of `subject`.
  std::optional<RegexMatch> find(std::string_view subject, std::size_t from = 0) const;
  bool is_match(std::string_view subject) const { return find(subject).has_value(); }
  // Every non-overlapping match, left to right (an empty match advances one character).
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  // `subject` with every match replaced by `replacement` taken literally.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

 private:
  struct Impl;
  explicit Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace quelvora::text
