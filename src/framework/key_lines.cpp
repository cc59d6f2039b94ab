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
  // Trims first, then turns each newline, carriage return and tab left inside into a space, so "a
  // =\t1\n b = 2" shows as "a = 1  b = 2".
  std::string shown(TrimSpace(text));
  std::replace_if(
      shown.begin(), shown.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return shown;
}

// A block value ends at its ";" or at the block's brace.
std::string_view BlockValue(std::string_view value) {
  // Cuts at whichever brace comes first; with neither, both finds give npos and substr keeps the
  // whole value, so "3 }" gives "3 " and "3" stays "3".
  return value.substr(0, std::min(value.find('}'), value.find('{')));
}

// "key = value" of a pair, on one line.
std::string Statement(const key_pair& pair) {
  return Shown(std::string(pair.key) + " = " + std::string(TrimSpace(BlockValue(pair.value))));
}

}  // namespace

// Delegates to the failure constructor with a failure that prefixes the text with "FATAL: error in
// control file, " and raises it with `code`.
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

// NoteKeys runs before Pairs so the line's paired and commented keys are recorded; its comment
// warnings wait for WarnKeysInComments.
std::vector<key_pair> key_line_keys::Known(std::string_view line) {
  NoteKeys(line);
  return Pairs(line, false);
}

std::vector<key_pair> key_line_keys::KnownInBlock(std::string_view block) {
  // Pairs runs first, so the unknown-key WARNINGs of a block come before those of its commented
  // keys, which WarnKeysInComments(block) notes and writes at once.
  std::vector<key_pair> known = Pairs(block, true);
  WarnKeysInComments(block);
  return known;
}

void key_line_keys::NoteKeys(std::string_view text) {
  // Every known key that takes a pair is appended, repeats included; paired_ is never cleared, so
  // such a key silences comment warnings for the rest of this object's life.
  for (const key_pair& pair : KeyLinePairs(text, layout_))
    if (Knows(pair.key)) paired_.emplace_back(pair.key);
  for (const std::string_view key : KeysInComments(text, layout_)) {
    if (!Knows(key)) continue;
    // The key's offset is taken from its data pointer, so the views KeysInComments returns must
    // point into `text`.
    const std::size_t at = static_cast<std::size_t>(key.data() - text.data());
    // When there is no earlier newline, find_last_of gives npos and npos + 1 wraps to 0.
    const std::size_t line_start = text.substr(0, at).find_last_of('\n') + 1;  // 0 on the first line
    // With no newline after the key, the length is past the end and substr stops at the end of
    // `text`.
    const std::string_view line = text.substr(line_start, text.find('\n', at) - line_start);
    // Only front() is used: the first pair read from the key on is the statement the key would be.
    const std::vector<key_pair> pair = KeyLinePairs(text.substr(at), layout_);
    // The pairs before the key as they are to be written before its ";":
    // without the block's "{" and a "," that would stay in their value.
    std::string_view before = TrimSpace(text.substr(line_start, at - line_start));
    // For the line "{ a = 1, starthour = 1", `before` goes from "{ a = 1," to "a = 1," and then to
    // "a = 1", and the warning suggests "a = 1; starthour = 1".
    if (const std::size_t brace = before.rfind('{'); brace != std::string_view::npos)
      before = TrimSpace(before.substr(brace + 1));
    while (!before.empty() && before.back() == ',') before = TrimSpace(before.substr(0, before.size() - 1));
    commented_.push_back({std::string(key), Shown(line), Shown(before), Statement(pair.front())});
  }
  // Keys in remarks are looked for only after WarnOfKeysInRemarks.
  if (!remarks_hide_keys_) return;
  for (const key_in_remark& remark : KeysInRemarks(text)) {
    if (!Knows(remark.key)) continue;
    // The pair is read from the key on inside the remark, with KeyLinePairs' default layout rather
    // than layout_, and `before` stays empty.
    const std::string_view from_key =
        remark.remark.substr(static_cast<std::size_t>(remark.key.data() - remark.remark.data()));
    commented_.push_back(
        {std::string(remark.key), Shown(remark.remark), "", Statement(KeyLinePairs(from_key).front()), true});
  }
}

void key_line_keys::WarnKeysInComments(std::string_view block) {
  NoteKeys(block);
  WarnKeysInComments();
}

void key_line_keys::WarnKeysInComments() {
  std::vector<std::string> warned;
  for (const commented_key& commented : commented_) {
    // A key that took a pair is skipped, and `warned` keeps each remaining key to one warning
    // however many comments hold it.
    if (std::find(paired_.begin(), paired_.end(), commented.key) != paired_.end() ||
        std::find(warned.begin(), warned.end(), commented.key) != warned.end())
      continue;
    warned.push_back(commented.key);
    // With null messages nothing is written, but the list is still cleared below.
    if (!messages_) continue;
    if (commented.in_remark) {
      *messages_ << "WARNING: " << where_ << ": the key \"" << commented.key
                 << "\" stands only in the remark \"(" << commented.line
                 << ")\", which is comment, and is given no value elsewhere, so it keeps its default; to set "
                    "it, write \""
                 << commented.pair << ";\" outside the brackets"
                 << "[end-entry]";
      continue;
    }
    *messages_ << "WARNING: " << where_ << ": the key \"" << commented.key << "\" in the line \""
               << commented.line
               << "\" is read as comment (a further pair begins only after a \";\" or at the start of a "
                  "line), and the key is given no value elsewhere; to set it, write \""
               << commented.before << (commented.before.empty() ? "" : "; ") << commented.pair << "\", or \""
               << commented.pair << "\" on a line of its own"
               << "[end-entry]";
  }
  // Cleared so that a later call warns only of keys noted since this one.
  commented_.clear();
}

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
      // The section's keys joined with ", ", for example "starthour, startday".
      for (const std::string& key : known_) keys += (keys.empty() ? "" : ", ") + key;
      *messages_ << " in the line \"" << Shown(text) << "\" is none of its keys (" << keys << ")";
    }
    *messages_ << "; it is passed over"
               << "[end-entry]";
  }
  return known;
}

void key_line_keys::Take(std::string_view key, std::string_view value, std::string_view line) {
  // The same key with a value SameKeyValue accepts is ignored; another value calls fail_, and the
  // return covers a failure that returns.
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

void key_line_keys::RefuseKeysWithoutEquals(std::string_view text) {
  // Only the section's keys are refused; an unknown word written without "=" passes here.
  for (const key_without_equals& written : KeysWithoutEquals(text))
    if (Knows(written.key))
      fail_(where_ + ": the key \"" + std::string(written.key) + "\" is written without its \"=\" (\"" +
            Shown(written.statement) + "\"): write \"" + std::string(written.key) + " = value;\"");
}

void key_line_keys::CheckBlock(std::string_view block) {
  // Keys without "=" are refused before KnownInBlock, so such a block ends the run before any of
  // its WARNINGs are written.
  RefuseKeysWithoutEquals(block);
  // The statement as the user wrote it names the place in the block.
  for (const key_pair& pair : KnownInBlock(block)) Take(pair.key, BlockValue(pair.value), Statement(pair));
}

}  // namespace velmo
