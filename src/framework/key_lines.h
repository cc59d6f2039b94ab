// The keys of a section read from "key = value" lines or blocks: a key the
// section does not know gets a WARNING naming it and its line (it is read by
// nothing, so a misspelt key would leave its default in place), so does one
// of its keys whose "key =" stands only in a comment ("starthour = 1
// startday = 2": a pair begins only where a statement does), and a key given
// twice with two values ends the run naming both (which of them a user meant
// cannot be told).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/texthelpers.h"

namespace velmo {

class MessageStream;

class key_line_keys {
 public:
  // Ends the run with the text of a key given twice ("<where>: the key ...",
  // naming the key, both values and their lines).
  using failure = std::function<void(const std::string& text)>;

  // `where` names the section or block in the entries ("[output_interval]",
  // "land use 1"); `known` are its keys; a key given twice ends the run with
  // "FATAL: error in control file, <where>: ..." and `code`.
  key_line_keys(MessageStream* messages, std::string where, std::vector<std::string> known, int code);
  key_line_keys(MessageStream* messages, std::string where, std::vector<std::string> known, failure fail);

  // The pairs of `line` whose key the section knows, in order; every other
  // pair gets the WARNING, which lists the section's keys. The keys of the
  // line that stand in a comment are kept for WarnKeysInComments.
  std::vector<key_pair> Known(std::string_view line);
  // Records the value `key` takes from `line`; a key that took another value
  // before ends the run.
  void Take(std::string_view key, std::string_view value, std::string_view line);
  bool Knows(std::string_view key) const;
  // The pairs of the section's lines stand side by side (KeyLinePairs).
  void TakePairsSideBySide() { layout_ = pair_layout::side_by_side; }
  // A key that stands only in a remark in brackets ("(rs_evaporation = 250
  // 250 250 250)") is warned of as one that stands only in a comment: in a
  // table's block, whose many keys have defaults, such a remark most likely
  // means a value the key would keep its default without.
  void WarnOfKeysInRemarks() { remarks_hide_keys_ = true; }

  // The pairs of a block whose key the block knows, in order; every other
  // pair gets the WARNING, which names the pair (the keys are not listed),
  // and so does a key of the block that stands only in a comment.
  std::vector<key_pair> KnownInBlock(std::string_view block);
  // A block's pairs at once: the WARNINGs of KnownInBlock, and the end of the
  // run for a key given twice with two values and for one of its keys
  // written without its "=" ("VCF 0.6 0.8;"), whose value no reader could
  // tell.
  void CheckBlock(std::string_view block);
  // Ends the run for a statement of `text` that begins with one of the keys
  // without its "=" ("TableIndex Flow"): its value cannot be told.
  void RefuseKeysWithoutEquals(std::string_view text);

  // Once the section's lines are read (Known): one WARNING for each of its
  // keys whose "key =" stood in a comment (outside a remark in brackets) and
  // that took no value from any pair of the section, as it would keep its
  // default without a word. A key given a value elsewhere ("timestep = 60
  // timestep = 1440 for daily data") is left alone.
  void WarnKeysInComments();
  // The same for a block read whole by a reader of its own.
  void WarnKeysInComments(std::string_view block);

 private:
  std::vector<key_pair> Pairs(std::string_view text, bool block) const;
  // Keeps the known keys of `text` that take a pair and those that stand in
  // a comment.
  void NoteKeys(std::string_view text);

  struct taken_value {
    std::string key;
    std::string value;
    std::string line;
  };
  MessageStream* messages_;
  std::string where_;
  std::vector<std::string> known_;
  failure fail_;
  pair_layout layout_ = pair_layout::separated;
  std::vector<taken_value> taken_;
  // A key in a comment: its line and the pair it would be.
  struct commented_key {
    std::string key;
    std::string line;
    std::string before;  // the line before the key
    std::string pair;
    bool in_remark = false;
  };
  bool remarks_hide_keys_ = false;
  std::vector<std::string> paired_;
  std::vector<commented_key> commented_;
};

}  // namespace velmo
