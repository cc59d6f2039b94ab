// The keys of a section read from "key = value" lines or blocks: a key the
// section does not know gets a WARNING naming it and its line (it is read by
// nothing, so a misspelt key would leave its default in place), and a key
// given twice with two values ends the run naming both (which of them a
// user meant cannot be told).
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
  // pair gets the WARNING, which lists the section's keys.
  std::vector<key_pair> Known(std::string_view line) const;
  // Records the value `key` takes from `line`; a key that took another value
  // before ends the run.
  void Take(std::string_view key, std::string_view value, std::string_view line);
  bool Knows(std::string_view key) const;
  // The pairs of the section's lines stand side by side (KeyLinePairs).
  void TakePairsSideBySide() { layout_ = pair_layout::side_by_side; }

  // The pairs of a block whose key the block knows, in order; every other
  // pair gets the WARNING, which names the pair (the keys are not listed).
  std::vector<key_pair> KnownInBlock(std::string_view block) const { return Pairs(block, true); }
  // A block's pairs at once: the WARNING for each unknown key (the keys are
  // not listed), and the end of the run for a key given twice with two values
  // and for one of its keys written without its "=" ("VCF 0.6 0.8;"), whose
  // value no reader could tell.
  void CheckBlock(std::string_view block);

 private:
  std::vector<key_pair> Pairs(std::string_view text, bool block) const;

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
};

}  // namespace velmo
