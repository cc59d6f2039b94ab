// Readers for the newer control-file syntax: "key = value;" pairs, value
// lists, brace blocks and token lists, and the small tests of characters,
// lines and tokens every text reader shares. They work on text, never on
// files.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace velmo {

// The whole of `text` as a number, a leading plus sign taken as scanf takes
// it; a floating-point number must be finite. `value` changes only when the
// text is such a number.
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') {
    ++first;
    if (first != last && *first == '-') return false;
  }
  T parsed{};
  const auto result = std::from_chars(first, last, parsed);
  if (result.ec != std::errc{} || result.ptr != last) return false;
  if constexpr (std::is_floating_point_v<T>)
    if (!std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

// A blank or a tab: what separates the values of a line.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Any white space, line ends included (blank, and tab to carriage return).
inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// A blank, a tab, a carriage return or a comma: what separates the numbers
// of an operating rule's lines.
inline bool IsNumberSeparator(char c) { return IsBlank(c) || c == '\r' || c == ','; }
// The first position at or after `at` that holds no white space (the size of
// `text` when there is none).
inline std::size_t SkipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && IsSpace(text[at])) ++at;
  return at;
}
// A line of nothing but white space.
inline bool IsBlankLine(std::string_view line) { return SkipSpace(line, 0) == line.size(); }
// `text` without the white space around it.
inline std::string_view TrimSpace(std::string_view text) {
  text.remove_prefix(SkipSpace(text, 0));
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}
// A word in brackets: the name of a section.
inline bool IsSectionName(std::string_view word) {
  return word.size() >= 2 && word.front() == '[' && word.back() == ']';
}
// A line whose first word is a section name opens the next section.
bool IsSectionHeader(std::string_view line);
// Whether a line opens or holds a block in braces.
inline bool HoldsBlock(const std::string& line) { return line.find('{') != std::string::npos; }

// Whether `token` begins as a number does: a digit, or a sign or point
// before one ("-.5"). Such a token must be a number as a whole; any other
// ends a list of numbers and starts the comment after it.
bool StartsAsNumber(std::string_view token);

// The numbers a line starts with, at most `limit`: whole tokens between
// blanks and tabs, each a finite number. The first token that does not
// start as a number ends them (it and the rest are the line's comment). A
// token that starts as a number but is none as a whole ("3,5", "12abc",
// "1e309") ends them too and is kept in `bad_token`.
struct leading_numbers {
  std::vector<double> values;
  std::string bad_token;  // empty when every number read whole
};
leading_numbers LeadingNumbers(std::string_view line, std::size_t limit);

// Separators of the items of a value list. A list runs up to the ";" that
// ends its value, whatever line ends stand between its items ("LAI = 1.5
// 2.5" with "3.5 1.5;" on the next line).
inline constexpr const char* kListSeparators = "\t ;,\r\n";

// Position of the first occurrence of `key` in `text` at or after `from` that
// stands as a whole word: the characters around it are no letter, digit or
// underscore. std::string::npos when there is none.
std::size_t FindKey(const std::string& text, const std::string& key, std::size_t from = 0);

// The value of the first pair of `key` in `text` (KeyLinePairs): a key's
// value is the one after its own "="; nothing when the key has no pair (it
// is missing, stands in a comment or lacks its "=").
std::optional<std::string_view> PairValue(std::string_view text, std::string_view key);
// The same as text; throws std::out_of_range when the key has no pair.
std::string KeyValueText(const std::string& text, const std::string& key);
// A key line holds "key = value" pairs. A key is a word that starts with a
// letter or "_" and holds letters, digits, "_", "-" or "*"; it stands at the
// start of the line or after white space, ";", ",", "(", "{" or "}", and an
// "=" follows it (blanks between). Words in front of the first key (the
// positional values of a standard-grid line, a comment) belong to no pair.
//
// A further pair begins only where a statement begins: after a ";" that ends
// a value ("timestep = 60;", "timestep = 60 ;", "fillcode=0;readcode=0;"), at
// the start of a line, after a brace; and where the pairs of a line stand
// side by side (a standard grid's, a tracer's) also after the blank or ","
// that ends a value ("fillcode = 0 readcode = 0", "fillcode = 0, readcode =
// 0"). Anywhere else a "key =" is comment, as is a remark in brackets after a
// value: "timestep = 60 (timestep = 1440 for daily data)" sets 60. Where
// pairs stand apart a remark is comment also before the first pair: the
// line "(timestep = 1440 for daily data)" sets nothing.
// A ";" inside a token ("60;x", "0;no lake") belongs to the token, which a
// reader then takes or refuses whole; ";;" ends the value at its first ";".
enum class pair_layout { separated, side_by_side };
struct key_pair {
  std::string_view key;
  std::string_view value;  // up to its end, without a remark after it
  std::size_t equals = 0;  // where its "=" stands in the line
};
std::vector<key_pair> KeyLinePairs(std::string_view line, pair_layout layout = pair_layout::separated);

// The statements of a block (each begins at its start, after ";", a line end
// or a brace) that begin with a key-like word not followed by "=":
// "VCF 0.6 0.8;" names VCF.
struct key_without_equals {
  std::string_view key;
  std::string_view statement;
};
std::vector<key_without_equals> KeysWithoutEquals(std::string_view text);

// The keys of `text` whose "key =" begins no pair (KeyLinePairs with
// `layout`) and stands outside a remark in brackets: "startday" in
// "starthour = 1 startday = 2". Each points into `text`.
std::vector<std::string_view> KeysInComments(std::string_view text, pair_layout layout);
// The keys of `text` whose "key =" stands inside a remark in brackets, each
// with the remark's text inside its brackets: "rs_evaporation" in
// "(rs_evaporation = 250 250 250 250)". Each points into `text`.
struct key_in_remark {
  std::string_view key;
  std::string_view remark;
};
std::vector<key_in_remark> KeysInRemarks(std::string_view text);
// `text` with each remark in brackets (a token that opens with "(", up to its
// ")" or the end of its line) made blanks, for a reader that finds its keys
// by their text: "ChannelWidth = 5 (ChannelWidth = 4 in a dry year)".
std::string WithoutRemarks(std::string_view text);

// Whether the value of a key that takes one value holds more: its first
// token ends with ",", or the next token starts with "," or as a number
// ("0.2 5", "out.txt, header = x"). A word after the value is its comment.
bool HoldsMoreThanOneValue(std::string_view value);

// The value of `key` in a key line: the value (the rules above) after the
// first "=" behind the first occurrence of the key's text, which may carry a
// note before its "=" ("TargetCap (m3) = 5"). Empty when the key does not
// occur or no "=" follows it.
std::string_view KeyLineValue(std::string_view line, std::string_view key);
// The value that starts behind position `separator` (an "=", or a ":" or
// the last character of a key where a block allows those), ending by the
// rules above. Empty when `separator` lies outside the line.
std::string_view ValueAfter(std::string_view line, std::size_t separator);

// Whether two values given to one key are the same: the same tokens, or
// numbers of equal value token by token ("60" and "60.0").
bool SameKeyValue(std::string_view a, std::string_view b);

// The first run of characters of `text` that are no white space; empty when
// there is none.
std::string_view FirstToken(std::string_view text);
// The last such run ("file" of "output file "); empty when there is none.
std::string_view LastWord(std::string_view text);

// Single values. The first item of the value is read; a value that does not
// start with a number gives 0, one without a word gives "". A missing key
// throws std::out_of_range (callers that allow it catch it).
void ReadKeyInt(const std::string& text, const std::string& key, int& value);
void ReadKeyDouble(const std::string& text, const std::string& key, double& value);
void ReadKeyString(const std::string& text, const std::string& key, std::string& value);

// Value lists separated by tabs, blanks, semicolons or commas: the numbers are
// appended to `values`; returns the number of tokens (0 for a missing key,
// which leaves the list alone).
int ReadKeyDoubleList(const std::string& text, const std::string& key, std::vector<double>& values);
int ReadKeyIntList(const std::string& text, const std::string& key, std::vector<int>& values);

// A block in braces runs from its "{" to the "}" that closes it: a "{"
// inside opens a nested block, closed by the next "}" of its own, so a block
// holds the blocks nested in it whole ("rule { options { a = 1; } b = 2; }"
// ends at the last "}"). A block that is not closed runs to the end of the
// text. ExtractBraceBlock, the rule blocks of the data assimilation and
// BraceBlockCollector keep this rule.
//
// The position of the "}" that closes the block opened by the "{" at `open`;
// npos when the block is not closed.
std::size_t ClosingBrace(std::string_view text, std::size_t open);
// The same rule for other brackets: the `closing` that closes the `opening`
// at `open`, inner pairs counted.
std::size_t ClosingBracket(std::string_view text, std::size_t open, char opening, char closing);

// The next block in braces: the text after the first "{" through its closing
// "}" (to the end without one). `source` loses everything up to and including
// that block. Throws std::out_of_range when `source` holds no "{".
std::string ExtractBraceBlock(std::string& source);

// Gathers the lines of one block in braces from a file read line by line.
// Lines before the block's first "{" are kept; the block is complete when
// that "{" has met the "}" that closes it (the rule of ClosingBrace). A "}"
// before the first "{" is no brace of the block.
class BraceBlockCollector {
 public:
  // Appends `line` and a line end; true once the block is complete (the
  // rest of the line is kept but no longer counted).
  bool AddLine(const std::string& line);
  bool complete() const { return complete_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  int depth_ = 0;
  bool complete_ = false;
};

// Appends the tokens of `text` to `tokens`; a token that starts with a double
// quote runs to the next unescaped double quote and keeps its quotes (unless
// the quote is a separator). Returns the size of `tokens` afterwards.
int SplitTokens(const std::string& text, const std::string& separators, std::vector<std::string>& tokens);

// A file path as this system takes it: a backslash (as control files and
// lists written on other systems hold them, "meteo\precipitation.txt") is a
// folder separator.
void UseSlashes(std::string& path);

// Offset of the first occurrence of `pattern`; 0 when it does not occur.
std::size_t FindSubstringOffset(const std::string& text, const std::string& pattern);

// Keeps the characters start .. start + last_offset (both included) of
// `buffer`; a negative last_offset leaves it unchanged.
void KeepSubstring(std::string& buffer, std::size_t start, long last_offset);

// The text printf makes of `format` and the values, whatever its length.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace velmo
