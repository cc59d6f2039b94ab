// The text of the state file's blocks: the format of a state value, and the
// reader of numbers, labels and section lines. The run's state file and what
// each module carries in it: framework/state_file.h.
//
// State values are written with 17 significant digits (kStateValueFormat), so
// that a warm start reads back exactly the double that was written.
//
// Reading: state_file_reader reads numbers as scanf's "%d" and "%lf" do
// (white space, line ends included, is skipped; a number ends where its
// characters end, so "0.5(label" gives 0.5), skips the rest of a line, finds
// the line that holds a section name (also a last line without a line end)
// and counts the lines it has passed for the messages.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "framework/state_file.h"

namespace velmo {

// Format of one state value.
inline constexpr const char* kStateValueFormat = "%.17g";

// Writes `value` with kStateValueFormat, then `after`.
void PutStateValue(std::FILE* file, double value, const char* after = "");

// Reads a state file opened by the caller (not owned).
class state_file_reader {
 public:
  explicit state_file_reader(std::FILE* file) : file_(file) {}

  // Reads lines from the current position until one contains `text`; the
  // reader then stands at the start of the line after it. A last line
  // without a line end is tested too. False at the end of the file.
  bool FindLineContaining(const std::string& text);
  // Back to the start of the file (line 1).
  void Rewind();
  // An integer, as "%d" reads it; false when none stands there or it does
  // not fit an int.
  bool ReadInt(int& value);
  // A finite number, as "%lf" reads it; false when none stands there.
  bool ReadDouble(double& value);
  // Skips to the start of the next line.
  void SkipRestOfLine();
  // The rest of the current line, without its line end; the reader then
  // stands at the start of the next line. False at the end of the file.
  bool ReadLine(std::string& line);
  // The same, but the reader stays where it was (older blocks lack lines
  // that newer ones have).
  bool PeekLine(std::string& line);
  // Reads the rest of the current line into `rest` (as ReadLine does) and
  // tells whether it is the label `label`, blanks, tabs and line ends
  // around and inside either taken as one blank. The label that ends a line
  // of a block says what its numbers are, so that a line left out, or
  // numbers of the line after it, are not read as its values.
  bool ReadLabel(std::string_view label, std::string& rest);
  // Number of the line the reader stands in, from 1.
  int Line() const { return line_; }

 private:
  int Get();
  void Unget(int c);
  bool SkipSpace();
  std::string NumberText(bool fraction);

  std::FILE* file_;
  int line_ = 1;
};

}  // namespace velmo
