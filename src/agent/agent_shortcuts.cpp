#include "agent/agent_shortcuts.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <iterator>

#include "text/unicode.h"

namespace quelvora::ai {

namespace {

// The follow-up short-cut answers with the list of the last search's files, so it takes only
// questions that the list answers: a list cue, and no word beyond those such a question uses.
constexpr std::string_view kListCues[] = {
    "which files",       "which file",       "what files",
    "which ones",        "which one",        "list them",
    "list those",        "list these",       "list the files",
    "list the results",  "list it",          "how many",
    "what did you find", "what did you get", "what was found",
    "what were they",    "what are they",    "what were the results"};
constexpr std::string_view kListWords[] = {
    "which", "what",  "how",   "many", "file",   "files", "one",    "ones",    "list",
    "them",  "those", "these", "they", "it",     "the",   "result", "results", "did",
    "you",   "find",  "found", "get",  "got",    "were",  "was",    "are",     "is",
    "there", "again", "me",    "all",  "please", "so",    "far",    "that",    "this",
    "ok",    "okay",  "now",   "just", "do",     "have",  "we"};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

template <class List>
bool contains_any(std::string_view text, const List& parts) {
  for (auto part : parts) {
    if (contains(text, part)) return true;
  }
  return false;
}

std::string trimmed(std::string_view text) { return std::string(text::trim_white_space(text)); }

// One optional sign, then ASCII digits only, within the signed 64-bit range.
std::optional<int64_t> parse_i64(std::string_view text) {
  const bool has_sign = !text.empty() && (text.front() == '+' || text.front() == '-');
  const std::string_view digits = has_sign ? text.substr(1) : text;
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  // from_chars takes a minus but no plus.
  const std::string_view number = text.front() == '+' ? digits : text;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

bool is_word_char(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The words of a lower-cased text: longest runs of letters and digits.
std::vector<std::string_view> words_of(std::string_view lowered) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t word_start = 0;
  bool in_word = false;
  while (pos < lowered.size()) {
    std::size_t at = pos;
    char32_t c = text::next_char(lowered, pos);
    if (is_word_char(c)) {
      if (!in_word) word_start = at;
      in_word = true;
    } else if (in_word) {
      in_word = false;
      words.push_back(lowered.substr(word_start, at - word_start));
    }
  }
  if (in_word) words.push_back(lowered.substr(word_start));
  return words;
}

template <class List>
bool is_one_of(std::string_view word, const List& list) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

using Words = std::vector<std::string_view>;

bool word_is(const Words& words, std::size_t at, std::string_view word) {
  return at < words.size() && words[at] == word;
}

template <class List>
bool word_in(const Words& words, std::size_t at, const List& list) {
  return at < words.size() && is_one_of(words[at], list);
}

// The undo road answers from the move history alone, so it takes only a request that asks for
// exactly that: a phrase that puts a file (or several) back where it was, in English or French,
// with no negation anywhere and no other destination after it. Words arrive lower-cased and cut
// at every other character, so "don't" is "don" and "t", "remets-le" is "remets" and "le".
constexpr std::string_view kUndoVerbs[] = {"undo", "revert"};
constexpr std::string_view kFrenchUndoVerbs[] = {"annule", "annuler", "annulez",
                                                 "défais", "défaire", "défaites"};
constexpr std::string_view kBackVerbs[] = {"put", "bring", "take", "move", "send", "return"};
// Verbs that carry "back" in themselves; they need the own place after them.
constexpr std::string_view kFrenchBackVerbs[] = {
    "remets", "remet",   "remettre", "remettez", "replace",  "replacer", "replacez",
    "ramène", "ramener", "ramenez",  "renvoie",  "renvoyer", "renvoyez"};
constexpr std::string_view kFrenchClitics[] = {"le", "la", "les", "l"};
constexpr std::string_view kObjectWords[] = {
    "it",          "this",        "that",  "them",     "these",     "those",       "both",
    "all",         "of",          "the",   "my",       "two",       "three",       "selected",
    "moved",       "file",        "files", "document", "documents", "doc",         "docs",
    "one",         "ones",        "move",  "moves",    "le",        "la",          "les",
    "l",           "ça",          "ca",    "cela",     "ce",        "cet",         "cette",
    "ces",         "mon",         "ma",    "mes",      "tout",      "tous",        "toutes",
    "dernier",     "deux",        "trois", "fichier",  "fichiers",  "déplacement", "déplacements",
    "deplacement", "deplacements"};
constexpr std::string_view kPluralWords[] = {
    "them",   "these", "those", "both",     "all",          "files",       "documents", "docs",
    "ones",   "moves", "two",   "three",    "les",          "ces",         "mes",       "tous",
    "toutes", "deux",  "trois", "fichiers", "déplacements", "deplacements"};
constexpr std::string_view kMoveNouns[] = {"move",         "moves",       "déplacement",
                                           "déplacements", "deplacement", "deplacements"};
constexpr std::string_view kDemonstratives[] = {"ça", "ca", "cela", "ceci"};
constexpr std::string_view kNegations[] = {"not",    "never",  "nevermind", "dont", "didnt",
                                           "doesnt", "cannot", "cant",      "wont", "ne",
                                           "n",      "pas",    "jamais"};
constexpr std::string_view kInsteadWords[] = {"instead", "rather", "plutôt", "plutot"};
constexpr std::string_view kDestinationMarks[] = {
    "to",   "into", "in",   "inside", "onto", "on", "under", "toward", "towards",
    "dans", "vers", "sous", "sur",    "en",   "à",  "au",    "aux",    "chez"};
// The file's own earlier place: "where it was", "its original folder", "à sa place".
constexpr std::string_view kWhereSubjects[] = {"it", "they", "this", "that",  "these", "those",
                                               "il", "elle", "ils",  "elles", "c",     "ça"};
constexpr std::string_view kWhereTail[] = {
    "was",     "were",  "is",      "are",  "came", "come", "from",       "belongs",    "belong",
    "used",    "to",    "be",      "been", "had",  "has",  "originally", "before",     "était",
    "étaient", "etait", "etaient", "est",  "sont", "se",   "trouvait",   "trouvaient", "avant"};
constexpr std::string_view kPlaceOwners[] = {"its", "their", "sa", "son", "ses", "leur", "leurs"};
constexpr std::string_view kPlaceArticles[] = {"the", "l", "le", "la", "les"};
constexpr std::string_view kPlaceAdjectives[] = {"original", "previous", "old",   "former",
                                                 "earlier",  "own",      "usual", "initial",
                                                 "ancien",   "ancienne"};
constexpr std::string_view kPlaceNouns[] = {
    "place",       "places",       "location", "locations", "folder",    "folders",
    "spot",        "spots",        "position", "positions", "directory", "directories",
    "emplacement", "emplacements", "endroit",  "dossier",   "dossiers",  "répertoire"};
constexpr std::string_view kPlaceQualifiers[] = {"initial",    "initiale",  "initiaux", "précédent",
                                                 "précédente", "precedent", "original", "originale",
                                                 "originel",   "originelle"};

// "don't", "didn't", "won't": a "t" after a word ending in "n"; "no need".
bool negates(const Words& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (is_one_of(words[i], kNegations)) return true;
    if (i > 0 && words[i] == "t" && words[i - 1].back() == 'n') return true;
    if (words[i] == "no" && word_is(words, i + 1, "need")) return true;
  }
  return false;
}

// The run of object words at `at` ("it", "the files", "all of them", "le déplacement"), at most
// five of them.
std::size_t object_length(const Words& words, std::size_t at) {
  std::size_t n = 0;
  while (n < 5 && word_in(words, at + n, kObjectWords)) ++n;
  return n;
}

template <class List>
bool any_in(const Words& words, std::size_t at, std::size_t count, const List& list) {
  for (std::size_t i = at; i < at + count && i < words.size(); ++i) {
    if (is_one_of(words[i], list)) return true;
  }
  return false;
}

// "where it was", "where they used to be", "là où il était".
std::size_t where_length(const Words& words, std::size_t at) {
  std::size_t i = at;
  if (word_is(words, i, "là") && word_is(words, i + 1, "où")) ++i;
  if (!word_is(words, i, "where") && !word_is(words, i, "où")) return 0;
  if (!word_in(words, i + 1, kWhereSubjects)) return 0;
  i += 2;
  while (word_in(words, i, kWhereTail)) ++i;
  return i - at;
}

// "its place", "the original folder", "sa place", "l'endroit d'origine", a bare "place": a place
// named by its owner or as the earlier one. "the folder" or "la place" ("instead") is none.
std::size_t place_length(const Words& words, std::size_t at) {
  std::size_t i = at;
  const bool owner = word_in(words, i, kPlaceOwners);
  const bool article = !owner && word_in(words, i, kPlaceArticles);
  if (owner || article) ++i;
  bool earlier = false;
  if (word_in(words, i, kPlaceAdjectives)) {
    earlier = true;
    ++i;
  }
  if (!word_in(words, i, kPlaceNouns)) return 0;
  const bool bare_place = i == at && (words[i] == "place" || words[i] == "places");
  ++i;
  if (word_is(words, i, "d") && word_is(words, i + 1, "origine")) {
    earlier = true;
    i += 2;
  } else if (word_in(words, i, kPlaceQualifiers)) {
    earlier = true;
    ++i;
  }
  return owner || earlier || bare_place ? i - at : 0;
}

// The file's own earlier place at `at`, with or without its preposition; 0 when none is there.
std::size_t own_place_length(const Words& words, std::size_t at) {
  if (auto n = where_length(words, at)) return n;
  const std::size_t mark = word_in(words, at, kDestinationMarks) ? 1 : 0;
  if (auto n = where_length(words, at + mark)) return mark + n;
  if (auto n = place_length(words, at + mark)) return mark + n;
  return 0;
}

// A destination after the undo phrase: a preposition not followed by the file's own place.
// "the move to Inbox" names the move to undo, not where the file should go.
bool names_a_destination(const Words& words, std::size_t from) {
  for (std::size_t i = from; i < words.size(); ++i) {
    if (auto n = own_place_length(words, i)) {
      i += n - 1;
      continue;
    }
    if (!is_one_of(words[i], kDestinationMarks)) continue;
    if (i > 0 && is_one_of(words[i - 1], kMoveNouns)) continue;
    return true;
  }
  return false;
}

struct UndoPhrase {
  std::size_t end;  // the word after the phrase
  bool plural;
};

std::optional<UndoPhrase> english_undo_phrase_at(const Words& words, std::size_t at) {
  if (word_in(words, at, kUndoVerbs) ||
      (word_is(words, at, "move") && word_is(words, at + 1, "back"))) {
    const std::size_t from = words[at] == "move" ? at + 2 : at + 1;
    const std::size_t n = object_length(words, from);
    return UndoPhrase{from + n, any_in(words, from, n, kPluralWords)};
  }
  if (word_is(words, at, "restore") && word_is(words, at + 1, "original")) {
    return UndoPhrase{word_is(words, at + 2, "location") ? at + 3 : at + 2, false};
  }
  if (word_is(words, at, "original") && word_is(words, at + 1, "location")) {
    return UndoPhrase{at + 2, false};
  }
  if (!word_in(words, at, kBackVerbs)) return std::nullopt;
  const std::size_t n = object_length(words, at + 1);
  if (n == 0) return std::nullopt;
  const bool plural = any_in(words, at + 1, n, kPluralWords);
  const std::size_t after = at + 1 + n;
  if (word_is(words, after, "back")) return UndoPhrase{after + 1, plural};
  if (auto place = own_place_length(words, after)) return UndoPhrase{after + place, plural};
  return std::nullopt;
}

std::optional<UndoPhrase> french_undo_phrase_at(const Words& words, std::size_t at) {
  if (word_in(words, at, kFrenchUndoVerbs)) {
    const std::size_t n = object_length(words, at + 1);
    const bool undoes_a_move = any_in(words, at + 1, n, kMoveNouns) ||
                               (n == 1 && is_one_of(words[at + 1], kDemonstratives)) ||
                               at + 1 == words.size();
    if (!undoes_a_move) return std::nullopt;
    return UndoPhrase{at + 1 + n, any_in(words, at + 1, n, kPluralWords)};
  }
  if (!word_in(words, at, kFrenchBackVerbs)) return std::nullopt;
  // "remets-le à sa place", "le remettre à sa place"
  std::size_t n = object_length(words, at + 1);
  bool plural = any_in(words, at + 1, n, kPluralWords);
  if (n == 0) {
    if (at == 0 || !is_one_of(words[at - 1], kFrenchClitics)) return std::nullopt;
    plural = words[at - 1] == "les";
  }
  const std::size_t after = at + 1 + n;
  if (auto place = own_place_length(words, after)) return UndoPhrase{after + place, plural};
  return std::nullopt;
}

std::optional<char32_t> hex4(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + 4, value, 16);
  if (ec != std::errc() || end != text.data() + 4) return std::nullopt;
  return static_cast<char32_t>(value);
}

// A name or path as the page writes it into the request, the inside of a JSON string ("\\",
// "\n", "\r", "\t", "\u0085"), back to its own text. Any other backslash stays as it is.
std::string unescaped(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char kind = field[i + 1];
    if (kind == '\\' || kind == 'n' || kind == 'r' || kind == 't') {
      out += kind == 'n' ? '\n' : kind == 'r' ? '\r' : kind == 't' ? '\t' : '\\';
      ++i;
    } else if (auto c = kind == 'u' ? hex4(field.substr(i + 2)) : std::nullopt;
               c && (*c < 0xD800 || *c > 0xDFFF)) {
      text::append_utf8(out, *c);
      i += 5;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::string unescaped_trimmed(std::string_view field) {
  return unescaped(text::trim_white_space(field));
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The shown-file line: the id before the first "|", the name up to the next "|", the path after
// the first "path:" up to the next one. The page writes "ID:{id} | {name} | path:{path}" with the
// path ending in the name, so a name that holds "|" or "path:" is split where that holds.
SelectedFile read_shown_file_line(std::string_view line) {
  SelectedFile file;
  std::size_t bar = line.find('|');
  file.id = parse_i64(text::trim_white_space(line.substr(3, bar - 3))).value_or(0);
  constexpr std::string_view kPathMark = " | path:";
  for (std::size_t at = line.find(kPathMark, bar); at != std::string_view::npos;
       at = line.find(kPathMark, at + 1)) {
    file.name = unescaped_trimmed(line.substr(bar + 1, at - bar - 1));
    file.path = unescaped_trimmed(line.substr(at + kPathMark.size()));
    if (!file.name.empty() && ends_with(file.path, "/" + file.name)) return file;
  }
  std::string_view after_bar = line.substr(bar + 1);
  file.name = unescaped_trimmed(after_bar.substr(0, after_bar.find('|')));
  std::size_t marker = line.find("path:");
  std::string_view after_marker = line.substr(marker + 5);
  file.path = unescaped_trimmed(after_marker.substr(0, after_marker.find("path:")));
  return file;
}

constexpr std::string_view kSelectedHeader = "Selected file context:";
constexpr std::string_view kSelectedIdMark = ". ID: ";
constexpr std::string_view kSelectedNameMark = " | Filename: ";
constexpr std::string_view kSelectedPathMark = " | Path: ";

// One line of the view's selected-file block, "{i}. ID: {id} | Filename: {name} | Path: {path}".
// A name may itself hold the path marker, so the split chosen is the one whose path ends in the
// name; without one, the first.
std::optional<SelectedFile> read_selected_line(std::string_view line) {
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == 0 || line.substr(digits, kSelectedIdMark.size()) != kSelectedIdMark) {
    return std::nullopt;
  }
  std::string_view rest = line.substr(digits + kSelectedIdMark.size());
  std::size_t name_mark = rest.find(kSelectedNameMark);
  if (name_mark == std::string_view::npos) return std::nullopt;
  auto id = parse_i64(text::trim_white_space(rest.substr(0, name_mark)));
  if (!id) return std::nullopt;
  std::string_view name_and_path = rest.substr(name_mark + kSelectedNameMark.size());
  std::optional<SelectedFile> first;
  for (std::size_t at = name_and_path.find(kSelectedPathMark); at != std::string_view::npos;
       at = name_and_path.find(kSelectedPathMark, at + 1)) {
    SelectedFile file{unescaped_trimmed(name_and_path.substr(0, at)), *id,
                      unescaped_trimmed(name_and_path.substr(at + kSelectedPathMark.size()))};
    if (ends_with(file.path, "/" + file.name)) return file;
    if (!first) first = std::move(file);
  }
  return first;
}

// The files of the first selected-file block, in order; empty when the text holds no such block.
std::vector<SelectedFile> selected_files(const std::vector<std::string_view>& lines) {
  std::vector<SelectedFile> files;
  auto header = std::find(lines.begin(), lines.end(), kSelectedHeader);
  if (header == lines.end()) return files;
  for (auto it = header + 1; it != lines.end(); ++it) {
    auto file = read_selected_line(*it);
    if (!file) break;
    files.push_back(std::move(*file));
  }
  return files;
}

// The move of `file` back into the parent folder of its earlier location; none when that
// location has no parent folder.
std::optional<FileOperation> restore_operation(const SelectedFile& file,
                                               std::string_view earlier_location) {
  auto parent = parent_folder(earlier_location);
  if (!parent) return std::nullopt;
  FileOperation op;
  op.operation = "move";
  op.file_id = file.id;
  op.file_path = file.path;
  op.new_path = std::move(*parent);
  op.preview =
      "Restore " + file.name + " to its original location " + std::string(earlier_location);
  return op;
}

// The page tells a restore from other proposals by this description and never re-aims its
// operations, so one text serves a restore of one file and of several.
AgentAction restore_action(std::vector<FileOperation> operations) {
  AgentAction action;
  action.action_type = "move_files";
  action.description = kRestoreText;
  action.response_text = kRestoreText;
  action.file_operations = std::move(operations);
  return action;
}

}  // namespace

std::vector<std::string_view> request_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    lines.push_back(text::trim_white_space(text.substr(start, end - start)));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

std::optional<UndoScope> read_undo_request(std::string_view text) {
  const std::string lowered = text::to_lower(text);
  const Words words = words_of(lowered);
  if (negates(words) || any_in(words, 0, words.size(), kInsteadWords)) return std::nullopt;
  for (std::size_t at = 0; at < words.size(); ++at) {
    auto phrase = english_undo_phrase_at(words, at);
    if (!phrase) phrase = french_undo_phrase_at(words, at);
    if (!phrase) continue;
    if (names_a_destination(words, phrase->end)) return std::nullopt;
    return phrase->plural ? UndoScope::kEachSelectedFile : UndoScope::kOneFile;
  }
  return std::nullopt;
}

bool is_undo_request(std::string_view text) { return read_undo_request(text).has_value(); }

std::vector<SelectedFile> parse_selected_files(std::string_view text) {
  return selected_files(request_lines(text));
}

std::optional<SelectedFile> parse_selected_file(std::string_view text) {
  auto lines = request_lines(text);
  auto selected = selected_files(lines);
  if (!selected.empty()) return std::move(selected.back());
  std::optional<int64_t> id;
  std::optional<std::string> name;
  std::optional<std::string> path;
  for (auto line : lines) {
    if (starts_with(line, "ID: ")) {
      id = parse_i64(text::trim_white_space(line.substr(4)));
    } else if (starts_with(line, "Filename: ")) {
      name = unescaped_trimmed(line.substr(10));
    } else if (starts_with(line, "Path: ")) {
      path = unescaped_trimmed(line.substr(6));
    }
  }
  if (id && name && path) return SelectedFile{*name, *id, *path};
  for (auto line : lines) {
    if (starts_with(line, "ID:") && contains(line, "|") && contains(line, "path:")) {
      return read_shown_file_line(line);
    }
  }
  return std::nullopt;
}

std::optional<std::string> parent_folder(std::string_view path) {
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return std::nullopt;  // empty, or the root alone
  std::string_view stripped = path.substr(0, end + 1);
  std::size_t slash = stripped.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  std::size_t parent_end = stripped.find_last_not_of('/', slash);
  if (parent_end == std::string_view::npos) return std::string("/");
  return std::string(stripped.substr(0, parent_end + 1));
}

Result<AgentAction> build_restore_action(const SelectedFile& file,
                                         std::string_view earlier_location) {
  auto op = restore_operation(file, earlier_location);
  if (!op) return make_error(kNoMoveRecordText);
  std::vector<FileOperation> operations;
  operations.push_back(std::move(*op));
  return restore_action(std::move(operations));
}

AgentAction build_restore_actions(const std::vector<FileHistory>& files) {
  std::vector<FileOperation> operations;
  for (const auto& f : files) {
    if (auto op = restore_operation(f.file, f.earlier_location)) operations.push_back(*op);
  }
  if (operations.empty()) return no_move_record_answer();
  return restore_action(std::move(operations));
}

AgentAction answer_action(const std::string& text) {
  AgentAction action;
  action.action_type = "answer";
  action.description = text;
  action.response_text = text;
  return action;
}

AgentAction no_move_record_answer() { return answer_action(kNoMoveRecordText); }

std::string extract_user_request(std::string_view text) {
  constexpr std::string_view kPrefix = "User request: ";
  std::optional<std::string_view> found;
  for (auto line : request_lines(text)) {
    if (!starts_with(line, kPrefix)) continue;
    // The page writes one such line; a second one came from some outside text, and neither
    // can be trusted to be what the user typed.
    if (found) return std::string();
    found = line.substr(kPrefix.size());
  }
  return found ? unescaped_trimmed(*found) : trimmed(text);
}

bool is_followup_question(std::string_view user_request, bool previous_search_exists) {
  if (!previous_search_exists) return false;
  const std::string lowered = text::to_lower(user_request);
  const auto words = words_of(lowered);
  if (words.empty()) return false;
  std::string joined;
  for (auto word : words) {
    if (!is_one_of(word, kListWords)) return false;
    if (!joined.empty()) joined += ' ';
    joined.append(word);
  }
  return contains_any(joined, kListCues);
}

std::vector<std::string> format_recent_matches(const std::vector<search::RecentMatch>& matches) {
  std::vector<std::string> out;
  out.reserve(matches.size());
  for (const auto& m : matches) out.push_back("[ID:" + std::to_string(m.id) + "] " + m.filename);
  return out;
}

std::string followup_answer(const search::LastSearch& last) {
  if (last.total > 0) {
    std::string list;
    for (const auto& line : format_recent_matches(last.matches)) {
      if (!list.empty()) list += ", ";
      list += line;
    }
    return "Previous search returned " + std::to_string(last.total) + " files: " + list;
  }
  std::optional<std::string> query;
  if (!text::trim_white_space(last.query).empty()) query = last.query;
  ActionFilters filters;
  filters.category = last.category;
  return no_results_message(query, filters);
}

std::string no_results_message(const std::optional<std::string>& query,
                               const std::optional<ActionFilters>& filters) {
  if (filters && filters->category && !text::trim_white_space(*filters->category).empty()) {
    return "I couldn't find any " + *filters->category + " files in your index.";
  }
  std::string q = query ? trimmed(*query) : std::string();
  if (q.empty())
    return "I couldn't find any matching files in your index. Make sure they are indexed.";
  return "I couldn't find any files matching '" + q + "'. Make sure they are indexed.";
}

}  // namespace quelvora::ai
