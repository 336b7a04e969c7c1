// Wraps PCRE2's 8-bit library, which this macro selects and which is why it must stand before the
// include of pcre2.h. compile turns a pattern into an Impl that stays constant and is shared by
// copies of the Regex. find runs one match and turns PCRE2's offset pairs into spans; find_all
// repeats find, and replace_all builds on find_all. A RegexMatch only views the subject, so the
// subject must outlive it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "text/regex.h"

#include <pcre2.h>

namespace quelvora::text {
namespace {

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  // A negative result means an unknown code or a message too long for the buffer.
  if (pcre2_get_error_message(code, buf, sizeof buf) < 0)
    return "regex error " + std::to_string(code);
  return reinterpret_cast<const char*>(buf);
}

std::uint32_t compile_flags(const RegexOptions& o) {
  std::uint32_t flags = 0;
  // MATCH_INVALID_UTF lets text that is not valid UTF-8 be searched instead of failing the match.
  if (o.utf) flags |= PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  if (o.ucp) flags |= PCRE2_UCP;
  if (o.caseless) flags |= PCRE2_CASELESS;
  if (o.multiline) flags |= PCRE2_MULTILINE;
  // PCRE2 ignores this flag when PCRE2_MULTILINE is set too.
  if (o.dollar_end_only) flags |= PCRE2_DOLLAR_ENDONLY;
  return flags;
}

}  // namespace

struct Regex::Impl {
  std::unique_ptr<pcre2_code, CodeDeleter> code;
  bool utf = false;
};

std::optional<std::string_view> RegexMatch::group(std::size_t index) const {
  // A group number the pattern does not have and a group that took no part look the same to the
  // caller.
  if (index >= spans_.size() || !spans_[index]) return std::nullopt;
  return subject_.substr(spans_[index]->first, spans_[index]->second - spans_[index]->first);
}

Result<Regex> Regex::compile(std::string_view pattern, const RegexOptions& options) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   compile_flags(options), &err, &offset, nullptr);
  if (code == nullptr) {
    return make_error(pcre2_message(err) + " at offset " + std::to_string(offset));
  }
  // JIT is an optimisation only; matching works without it.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  auto impl = std::make_shared<Impl>();
  // From here the Impl owns the code and frees it when the last Regex sharing it goes.
  impl->code.reset(code);
  impl->utf = options.utf;
  return Regex(std::move(impl));
}

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t from) const {
  if (from > subject.size()) return std::nullopt;
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(impl_->code.get(), nullptr));
  if (!data) return std::nullopt;
  // The whole subject is passed with a start offset, not a shortened view, so that ^, \b and
  // lookbehind still see the bytes before `from`.
  int rc = pcre2_match(impl_->code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                       subject.size(), from, 0, data.get(), nullptr);
  if (rc <= 0) return std::nullopt;  // no match, or a resource limit: both read as no match
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
  std::uint32_t pairs = pcre2_get_ovector_count(data.get());
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> spans(pairs);
  // rc is one more than the highest group that matched, so groups past it stay absent; an
  // unmatched group below it holds PCRE2_UNSET. For (a)|(b) on "b", rc is 3 and group 1 is unset.
  for (std::uint32_t i = 0; i < pairs && i < static_cast<std::uint32_t>(rc); ++i) {
    if (ov[2 * i] != PCRE2_UNSET) spans[i] = std::make_pair(ov[2 * i], ov[2 * i + 1]);
  }
  std::uint32_t groups = 0;
  pcre2_pattern_info(impl_->code.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
  spans.resize(groups + 1);
  return RegexMatch(subject, std::move(spans));
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> out;
  std::size_t pos = 0;
  while (pos <= subject.size()) {
    auto m = find(subject, pos);
    if (!m) break;
    pos = m->end();
    // An empty match would be found again at the same place, so the next search starts one
    // character on. The pattern a* on "ba" gives an empty match at 0, "a" at 1, and an empty match
    // at the end, where the loop stops.
    if (m->end() == m->start()) {
      if (pos >= subject.size()) {
        out.push_back(std::move(*m));
        break;
      }
      ++pos;
      // Step over a whole character so an empty match never splits one.
      while (impl_->utf && pos < subject.size() &&
             (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80) {
        ++pos;
      }
    }
    out.push_back(std::move(*m));
  }
  return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string out;
  // End of the last replaced match. Matches come left to right without overlap, so the text
  // between them is copied once; with no match the final append returns the subject unchanged.
  std::size_t copied = 0;
  for (const auto& m : find_all(subject)) {
    out.append(subject.substr(copied, m.start() - copied));
    out.append(replacement);
    copied = m.end();
  }
  out.append(subject.substr(copied));
  return out;
}

}  // namespace quelvora::text
