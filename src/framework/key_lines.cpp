// Unknown keys and keys given twice in the "key = value" lines and blocks of a section.
#include "framework/key_lines.h"

#include <algorithm>
#include <utility>

#include "framework/diagnostics.h"

namespace velmo {
namespace {

// A line or a value as the entries show it: on one line, without the white
// space around it.
std::string Shown(std::string_view text) {
  std::string shown(TrimSpace(text));
  std::replace_if(
      shown.begin(), shown.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return shown;
}

// A block value ends at its ";" or at the block's brace.
std::string_view BlockValue(std::string_view value) {
  return value.substr(0, std::min(value.find('}'), value.find('{')));
}

// "key = value" of a pair, on one line.
std::string Statement(const key_pair& pair) {
  return Shown(std::string(pair.key) + " = " + std::string(TrimSpace(BlockValue(pair.value))));
}

}  // namespace

key_line_keys::key_line_keys(MessageStream* messages, std::string where, std::vector<std::string> known,
                             int code)
    : key_line_keys(messages, where, std::move(known), [messages, code](const std::string& text) {
        RaiseFatal(messages, "FATAL: error in control file, " + text, code);
      }) {}

key_line_keys::key_line_keys(MessageStream* messages, std::string where, std::vector<std::string> known,
                             failure fail)
    : messages_(messages), where_(std::move(where)), known_(std::move(known)), fail_(std::move(fail)) {}

bool key_line_keys::Knows(std::string_view key) const {
  return std::find(known_.begin(), known_.end(), key) != known_.end();
}

std::vector<key_pair> key_line_keys::Known(std::string_view line) const { return Pairs(line, false); }

std::vector<key_pair> key_line_keys::Pairs(std::string_view text, bool block) const {
  std::vector<key_pair> known;
  for (const key_pair& pair : KeyLinePairs(text, layout_)) {
    if (Knows(pair.key)) {
      known.push_back(pair);
      continue;
    }
    if (!messages_) continue;
    *messages_ << "WARNING: " << where_ << ": the key \"" << std::string(pair.key) << "\"";
    if (block) {
      // A block is long, and its keys are many: the statement shows where.
      *messages_ << " (\"" << Statement(pair) << "\") is none of its keys";
    } else {
      std::string keys;
      for (const std::string& key : known_) keys += (keys.empty() ? "" : ", ") + key;
      *messages_ << " in the line \"" << Shown(text) << "\" is none of its keys (" << keys << ")";
    }
    *messages_ << "; it is passed over"
               << "[end-entry]";
  }
  return known;
}

void key_line_keys::Take(std::string_view key, std::string_view value, std::string_view line) {
  for (const taken_value& earlier : taken_) {
    if (earlier.key != key) continue;
    if (SameKeyValue(earlier.value, value)) return;
    fail_(where_ + ": the key \"" + earlier.key + "\" is given twice with two values, \"" +
          Shown(earlier.value) + "\" in the line \"" + earlier.line + "\" and \"" + Shown(value) +
          "\" in the line \"" + Shown(line) + "\"");
    return;
  }
  taken_.push_back({std::string(key), std::string(value), Shown(line)});
}

void key_line_keys::CheckBlock(std::string_view block) {
  for (const key_without_equals& written : KeysWithoutEquals(block))
    if (Knows(written.key))
      fail_(where_ + ": the key \"" + std::string(written.key) + "\" is written without its \"=\" (\"" +
            Shown(written.statement) + "\"): write \"" + std::string(written.key) + " = value;\"");
  // The statement as the user wrote it names the place in the block.
  for (const key_pair& pair : Pairs(block, true)) Take(pair.key, BlockValue(pair.value), Statement(pair));
}

}  // namespace velmo
