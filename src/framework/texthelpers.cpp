// Readers of the key syntax: "key = value;" pairs, value lists, brace blocks and token lists.
#include "framework/texthelpers.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace velmo {
namespace {

bool IsWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Reads the first item of `value` with a string stream; 0 (or "") when the
// value does not start with one.
template <typename T>
T FirstItem(const std::string& value) {
  std::istringstream stream(value);
  T item{};
  stream >> item;
  if (stream.fail()) return T{};
  return item;
}

template <typename T>
int ReadKeyList(const std::string& text, const std::string& key, std::vector<T>& values) {
  const std::optional<std::string_view> value = PairValue(text, key);
  if (!value) return 0;
  std::vector<std::string> tokens;
  SplitTokens(std::string(*value), kListSeparators, tokens);
  for (const std::string& token : tokens) values.push_back(FirstItem<T>(token));
  return static_cast<int>(tokens.size());
}

}  // namespace

bool IsSectionHeader(std::string_view line) {
  const std::size_t begin = line.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return false;
  std::size_t end = begin;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  return IsSectionName(line.substr(begin, end - begin));
}

bool StartsAsNumber(std::string_view token) {
  const auto digit = [&](std::size_t i) { return i < token.size() && token[i] >= '0' && token[i] <= '9'; };
  std::size_t i = 0;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
  if (digit(i)) return true;
  return i < token.size() && token[i] == '.' && digit(i + 1);
}

leading_numbers LeadingNumbers(std::string_view line, std::size_t limit) {
  leading_numbers result;
  std::size_t at = 0;
  while (result.values.size() < limit) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    std::size_t end = at;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    const std::string_view token = line.substr(at, end - at);
    if (!StartsAsNumber(token)) break;
    double value = 0.0;
    if (!ParseNumber(token, value)) {
      result.bad_token = std::string(token);
      break;
    }
    result.values.push_back(value);
    at = end;
  }
  return result;
}

std::size_t FindKey(const std::string& text, const std::string& key, std::size_t from) {
  if (key.empty()) return std::string::npos;
  for (std::size_t pos = text.find(key, from); pos != std::string::npos; pos = text.find(key, pos + 1)) {
    const std::size_t end = pos + key.size();
    const bool free_before = pos == 0 || !IsWordCharacter(text[pos - 1]);
    const bool free_after = end == text.size() || !IsWordCharacter(text[end]);
    if (free_before && free_after) return pos;
  }
  return std::string::npos;
}

std::optional<std::string_view> PairValue(std::string_view text, std::string_view key) {
  for (const key_pair& pair : KeyLinePairs(text))
    if (pair.key == key) return pair.value;
  return std::nullopt;
}

std::string KeyValueText(const std::string& text, const std::string& key) {
  const std::optional<std::string_view> value = PairValue(text, key);
  if (!value) throw std::out_of_range("key " + key + " not found");
  return std::string(*value);
}

namespace {

bool IsKeyStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsKeyCharacter(char c) { return IsWordCharacter(c) || c == '-' || c == '*'; }
bool EndsKeyBefore(char c) { return IsSpace(c) || c == ';' || c == ',' || c == '(' || c == '{' || c == '}'; }
// Where a statement of a block ends and the next may begin a pair.
bool EndsStatement(char c) { return c == ';' || c == '\n' || c == '{' || c == '}'; }

// The end of the key-like word that starts at `at` (`at` itself when none
// starts there).
std::size_t KeyWordEnd(std::string_view line, std::size_t at) {
  if (at >= line.size() || !IsKeyStart(line[at])) return at;
  if (at > 0 && !EndsKeyBefore(line[at - 1])) return at;
  std::size_t end = at;
  while (end < line.size() && IsKeyCharacter(line[end])) ++end;
  return end;
}

// When a key starts at `at` and an "=" follows it: the position of that
// "=", else npos.
std::size_t PairEquals(std::string_view line, std::size_t at) {
  std::size_t end = KeyWordEnd(line, at);
  if (end == at) return std::string_view::npos;
  while (end < line.size() && IsBlank(line[end])) ++end;
  return end < line.size() && line[end] == '=' ? end : std::string_view::npos;
}

// The first position at or after `at` that is no blank or tab.
std::size_t SkipBlanks(std::string_view line, std::size_t at) {
  while (at < line.size() && IsBlank(line[at])) ++at;
  return at;
}

// A remark in brackets: a token that opens with "(".
bool OpensRemark(std::string_view line, std::size_t at) {
  return line[at] == '(' && (at == 0 || IsSpace(line[at - 1]) || line[at - 1] == ',');
}

// Where a remark that opens at `at` ends: after its ")", at most at the end
// of its line.
std::size_t RemarkEnd(std::string_view text, std::size_t at) {
  const std::size_t line_end = std::min(text.find('\n', at), text.size());
  const std::size_t close = ClosingBracket(text, at, '(', ')');
  return close == std::string_view::npos ? line_end : std::min(close + 1, line_end);
}

// Where the value that starts at `from` ends, and where the next pair's key
// starts (npos when the next pair, if any, is to be looked for at the
// statement starts after `end`).
struct value_end {
  std::size_t end = 0;
  std::size_t next_key = std::string_view::npos;
  std::size_t resume = 0;  // where the search for further pairs goes on
};

value_end ValueEnd(std::string_view line, std::size_t from, pair_layout layout) {
  value_end result;
  const auto ends_at = [&](std::size_t end, std::size_t resume) {
    result.end = end;
    result.resume = resume;
    return result;
  };
  for (std::size_t at = from; at < line.size(); ++at) {
    const char c = line[at];
    if (c == ';') {
      // Glued to the next pair ("fillcode=0;readcode=0"), or the end of a token.
      if (PairEquals(line, at + 1) != std::string_view::npos) {
        result.next_key = at + 1;
        return ends_at(at, at + 1);
      }
      // A ";" before white space, a brace or another ";" ("points.txt;;")
      // ends the value.
      if (at + 1 == line.size() || IsSpace(line[at + 1]) || line[at + 1] == '}' || line[at + 1] == ';')
        return ends_at(at, at + 1);
      continue;
    }
    if (c == '{' || c == '}') return ends_at(at, at);
    if (c == '\n') {
      // A value may go on over lines; a line that begins with a pair
      // begins the next.
      const std::size_t next = SkipBlanks(line, at + 1);
      if (PairEquals(line, next) != std::string_view::npos) {
        result.next_key = next;
        return ends_at(at, next);
      }
      continue;
    }
    if (OpensRemark(line, at)) {
      // A remark in brackets, and in a key line what follows it, is comment.
      const std::size_t close = ClosingBracket(line, at, '(', ')');
      if (layout == pair_layout::side_by_side)
        return ends_at(at, close == std::string_view::npos ? line.size() : close + 1);
      std::size_t stop = at;
      while (stop < line.size() && !EndsStatement(line[stop])) ++stop;
      return ends_at(at, stop);
    }
    if (layout == pair_layout::side_by_side && PairEquals(line, at) != std::string_view::npos) {
      // The next pair of a line whose pairs stand side by side; a ","
      // between them belongs to neither.
      std::size_t end = at;
      while (end > from && IsBlank(line[end - 1])) --end;
      if (end > from && line[end - 1] == ',') --end;
      result.next_key = at;
      return ends_at(end, at);
    }
  }
  return ends_at(line.size(), line.size());
}

// The next pair's key at or after `at`, where a statement starts (at `at`,
// after ";", a line end or a brace; in side-by-side lines also after a blank
// or ","): npos when there is none.
std::size_t NextPairKey(std::string_view line, std::size_t at, pair_layout layout) {
  while (at < line.size()) {
    at = SkipBlanks(line, at);
    if (at >= line.size()) break;
    if (PairEquals(line, at) != std::string_view::npos) return at;
    if (layout == pair_layout::side_by_side) {
      if (OpensRemark(line, at)) {
        const std::size_t close = ClosingBracket(line, at, '(', ')');
        if (close == std::string_view::npos) break;
        at = close + 1;
        continue;
      }
      ++at;
      continue;
    }
    // Comment up to the end of the statement.
    while (at < line.size() && !EndsStatement(line[at])) ++at;
    if (at < line.size()) ++at;
  }
  return std::string_view::npos;
}

bool SameToken(const std::string& a, const std::string& b) {
  if (a == b) return true;
  double x = 0.0, y = 0.0;
  return ParseNumber(a, x) && ParseNumber(b, y) && x == y;
}

}  // namespace

std::vector<key_pair> KeyLinePairs(std::string_view line, pair_layout layout) {
  std::vector<key_pair> pairs;
  // The first key: a pair's key starts where the text before it ends. In
  // lines whose pairs stand apart a remark in brackets is comment there too:
  // "(timestep = 1440 for daily data)" sets nothing. (Beside a grid's words
  // the first key may stand in brackets: "dem 1 elevation (writecode=3333)".)
  std::size_t key = 0;
  while (key < line.size() && PairEquals(line, key) == std::string_view::npos)
    key = layout == pair_layout::separated && OpensRemark(line, key) ? RemarkEnd(line, key) : key + 1;
  while (key < line.size()) {
    const std::size_t equals = PairEquals(line, key);
    const std::size_t key_end = KeyWordEnd(line, key);
    const value_end value = ValueEnd(line, equals + 1, layout);
    pairs.push_back(
        {line.substr(key, key_end - key), line.substr(equals + 1, value.end - equals - 1), equals});
    key = value.next_key != std::string_view::npos ? value.next_key : NextPairKey(line, value.resume, layout);
  }
  return pairs;
}

std::vector<key_without_equals> KeysWithoutEquals(std::string_view text) {
  std::vector<key_without_equals> found;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = SkipSpace(text, at);
    std::size_t stop = start;
    while (stop < text.size() && !EndsStatement(text[stop])) ++stop;
    const std::size_t word_end = KeyWordEnd(text, start);
    if (word_end > start && PairEquals(text, start) == std::string_view::npos)
      found.push_back({text.substr(start, word_end - start), TrimSpace(text.substr(start, stop - start))});
    at = stop + 1;
  }
  return found;
}

std::vector<std::string_view> KeysInComments(std::string_view text, pair_layout layout) {
  std::vector<const char*> pair_keys;
  for (const key_pair& pair : KeyLinePairs(text, layout)) pair_keys.push_back(pair.key.data());
  std::vector<std::string_view> keys;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (OpensRemark(text, at)) {
      at = RemarkEnd(text, at) - 1;
      continue;
    }
    if (PairEquals(text, at) == std::string_view::npos) continue;
    const std::size_t end = KeyWordEnd(text, at);
    if (std::find(pair_keys.begin(), pair_keys.end(), text.data() + at) == pair_keys.end())
      keys.push_back(text.substr(at, end - at));
    at = end - 1;
  }
  return keys;
}

std::vector<key_in_remark> KeysInRemarks(std::string_view text) {
  std::vector<key_in_remark> keys;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!OpensRemark(text, at)) continue;
    const std::size_t end = RemarkEnd(text, at);
    const std::size_t inner_end = text[end - 1] == ')' ? end - 1 : end;
    const std::string_view remark = text.substr(at + 1, inner_end - at - 1);
    for (std::size_t key = at + 1; key < inner_end; ++key) {
      if (PairEquals(text, key) == std::string_view::npos) continue;
      const std::size_t key_end = KeyWordEnd(text, key);
      keys.push_back({text.substr(key, key_end - key), remark});
      key = key_end - 1;
    }
    at = end - 1;
  }
  return keys;
}

std::string WithoutRemarks(std::string_view text) {
  std::string kept(text);
  for (std::size_t at = 0; at < kept.size(); ++at) {
    if (!OpensRemark(kept, at)) continue;
    const std::size_t end = RemarkEnd(kept, at);
    std::fill(kept.begin() + static_cast<std::ptrdiff_t>(at), kept.begin() + static_cast<std::ptrdiff_t>(end),
              ' ');
    at = end - 1;
  }
  return kept;
}

bool HoldsMoreThanOneValue(std::string_view value) {
  const std::string_view first = FirstToken(value);
  if (first.empty()) return false;
  if (first.back() == ',') return true;
  value.remove_prefix(static_cast<std::size_t>(first.data() - value.data()) + first.size());
  const std::string_view next = FirstToken(value);
  return !next.empty() && (next.front() == ',' || StartsAsNumber(next));
}

std::string_view KeyLineValue(std::string_view line, std::string_view key) {
  const std::size_t at = line.find(key);
  return at == std::string_view::npos ? std::string_view() : ValueAfter(line, line.find('=', at));
}

std::string_view ValueAfter(std::string_view line, std::size_t separator) {
  if (separator >= line.size()) return {};
  const std::size_t end = ValueEnd(line, separator + 1, pair_layout::separated).end;
  return line.substr(separator + 1, end - separator - 1);
}

bool SameKeyValue(std::string_view a, std::string_view b) {
  std::vector<std::string> first, second;
  SplitTokens(std::string(a), kListSeparators, first);
  SplitTokens(std::string(b), kListSeparators, second);
  return std::equal(first.begin(), first.end(), second.begin(), second.end(), SameToken);
}

std::string_view FirstToken(std::string_view text) {
  const std::size_t begin = SkipSpace(text, 0);
  std::size_t end = begin;
  while (end < text.size() && !IsSpace(text[end])) ++end;
  return text.substr(begin, end - begin);
}

std::string_view LastWord(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && IsSpace(text[end - 1])) --end;
  std::size_t begin = end;
  while (begin > 0 && !IsSpace(text[begin - 1])) --begin;
  return text.substr(begin, end - begin);
}

void ReadKeyInt(const std::string& text, const std::string& key, int& value) {
  value = FirstItem<int>(KeyValueText(text, key));
}

void ReadKeyDouble(const std::string& text, const std::string& key, double& value) {
  value = FirstItem<double>(KeyValueText(text, key));
}

void ReadKeyString(const std::string& text, const std::string& key, std::string& value) {
  value = FirstItem<std::string>(KeyValueText(text, key));
}

int ReadKeyDoubleList(const std::string& text, const std::string& key, std::vector<double>& values) {
  return ReadKeyList(text, key, values);
}

int ReadKeyIntList(const std::string& text, const std::string& key, std::vector<int>& values) {
  return ReadKeyList(text, key, values);
}

std::size_t ClosingBracket(std::string_view text, std::size_t open, char opening, char closing) {
  int depth = 0;
  for (std::size_t at = open; at < text.size(); ++at) {
    if (text[at] == opening) {
      ++depth;
    } else if (text[at] == closing && --depth == 0) {
      return at;
    }
  }
  return std::string_view::npos;
}

std::size_t ClosingBrace(std::string_view text, std::size_t open) {
  return ClosingBracket(text, open, '{', '}');
}

std::string ExtractBraceBlock(std::string& source) {
  const std::size_t open = source.find('{');
  if (open == std::string::npos) throw std::out_of_range("no brace block");
  const std::size_t close = ClosingBrace(source, open);
  if (close == std::string::npos) {
    // An unclosed block takes the rest, so that callers looping over the
    // remaining text come to an end.
    std::string block = source.substr(open + 1);
    source.clear();
    return block;
  }
  std::string block = source.substr(open + 1, close - open);
  source.erase(0, close + 1);
  return block;
}

bool BraceBlockCollector::AddLine(const std::string& line) {
  for (char c : line) {
    if (complete_) break;
    if (c == '{') {
      ++depth_;
    } else if (c == '}' && depth_ > 0) {
      complete_ = --depth_ == 0;
    }
  }
  text_ += line;
  text_ += '\n';
  return complete_;
}

int SplitTokens(const std::string& text, const std::string& separators, std::vector<std::string>& tokens) {
  const bool quotes_allowed = separators.find('"') == std::string::npos;
  std::size_t pos = text.find_first_not_of(separators);
  while (pos != std::string::npos) {
    std::size_t end;  // one past the token
    if (quotes_allowed && text[pos] == '"') {
      // A quote escaped by a single backslash does not end the token; one
      // behind two backslashes does.
      std::size_t quote = text.find('"', pos + 1);
      while (quote != std::string::npos && text[quote - 1] == '\\' && text[quote - 2] != '\\') {
        quote = text.find('"', quote + 1);
      }
      if (quote == std::string::npos) {
        tokens.push_back(text.substr(pos));
        break;
      }
      end = quote + 1;
    } else {
      end = text.find_first_of(separators, pos);
      if (end == std::string::npos) end = text.size();
    }
    tokens.push_back(text.substr(pos, end - pos));
    pos = text.find_first_not_of(separators, end);
  }
  return static_cast<int>(tokens.size());
}

std::size_t FindSubstringOffset(const std::string& text, const std::string& pattern) {
  const std::size_t pos = text.find(pattern);
  return pos == std::string::npos ? 0 : pos;
}

void KeepSubstring(std::string& buffer, std::size_t start, long last_offset) {
  if (last_offset < 0) return;
  if (start >= buffer.size()) {
    buffer.clear();
    return;
  }
  buffer = buffer.substr(start, static_cast<std::size_t>(last_offset) + 1);
}

void UseSlashes(std::string& path) { std::replace(path.begin(), path.end(), '\\', '/'); }

std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(static_cast<size_t>(std::max(size, 0)), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

}  // namespace velmo
