// The section reader: opening, values read whole, checks and closing.
#include "setup/section_reader.h"

#include <cstdio>
#include <utility>

#include "framework/diagnostics.h"

namespace velmo {
// Opens the control file, and with a non-empty section name searches for it. `found_` is true when
// no section was asked for or `FindSection` located it. `suffix_` appends the section name to
// prompts in error messages only when the opening asks for it.
section_reader::section_reader(modelobject& module, std::string section, const section_opening& opening)
    : m_(module), section_(std::move(section)), suffix_(opening.section_in_prompts ? section_ : "") {
  m_.OpenControlFile();
  if (!m_.control_file)
    RaiseFatal(m_.messages, opening.open_entry + m_.control_file_name, kControlFileOpenErrorCode);
  found_ = section_.empty() || m_.FindSection(section_, opening.required);
}

// Reads on from wherever the module's control file stands, without opening or searching. The
// section is the one held in the module's `section_buffer`.
section_reader::section_reader(modelobject& module, reading_on how)
    : m_(module), section_(module.section_buffer), suffix_(how.section_in_prompts ? section_ : "") {}

int section_reader::Integer(const std::string& prompt) { return Value<int>(prompt, kNoWholeNumber, true); }

double section_reader::Number(const std::string& prompt) {
  return Value<double>(prompt, kNoFiniteNumber, true);
}

std::string section_reader::Word(const std::string& prompt) {
  std::string word;
  // A section header ends the section: the word due is missing, not that
  // header.
  if (!Token(word) || IsSectionName(word)) RaiseUnreadValue(prompt, word, {});
  // The rest of the line after the word is a comment and is dropped, so the next read starts on
  // the following line.
  std::string comment;
  Line(comment);
  return word;
}

output_grid section_reader::Grid(const std::string& name_prompt, const std::string& code_prompt) {
  output_grid grid;
  grid.file = Word(name_prompt);
  grid.write_code = Integer(code_prompt);
  return grid;
}

statistics_file section_reader::Statistics(const std::string& prompt) {
  statistics_file table;
  // The pair's entry names no token before it. A section header ends the
  // section: the pair due is missing.
  if (!Token(table.file) || IsSectionName(table.file)) RaiseUnreadable(prompt, {}, {});
  // Passing `false` skips the entry that echoes the offending token, because this pair's entry
  // names no token.
  table.code = Value<int>(prompt, kNoWholeNumber, false);
  return table;
}

bool section_reader::OptionalNumber(const std::string& prompt, double& value) {
  if (!FollowingNumber(prompt, value)) return false;
  std::string comment;
  Line(comment);
  return true;
}

// Peeks at the next token. If it does not start like a number, the file is rewound to `start` so
// the token stays for the next read (no rewind if `ftell` failed). A token that starts like a
// number but does not parse is fatal, not treated as absent.
bool section_reader::FollowingNumber(const std::string& prompt, double& value) {
  std::FILE* file = m_.control_file;
  if (!file) return false;
  const long start = std::ftell(file);
  std::string token;
  if (!Token(token) || !StartsAsNumber(token)) {
    if (start >= 0) std::fseek(file, start, SEEK_SET);
    return false;
  }
  if (!ParseNumber(token, value)) RaiseUnreadValue(prompt, token, kNoFiniteNumber);
  return true;
}

bool section_reader::Token(std::string& token) {
  token.clear();
  return m_.control_file && ReadToken(m_.control_file, token);
}

bool section_reader::Line(std::string& line) {
  line.clear();
  return m_.control_file && ReadWholeLine(m_.control_file, line);
}

bool section_reader::AtEnd() const { return !m_.control_file || std::feof(m_.control_file); }

// Skips blank lines and returns the first non-blank one, or false at the end of the file.
bool section_reader::FilledLine(std::string& line) {
  while (Line(line))
    if (!IsBlankLine(line)) return true;
  return false;
}

// Feeds lines to the collector until it reports the block complete. Returns false if the file ends
// first, or if a section header turns up first; that header line has then already been consumed.
bool section_reader::Block(BraceBlockCollector& block) {
  std::string line;
  while (!block.complete()) {
    if (!Line(line) || IsSectionHeader(line)) return false;
    block.AddLine(line);
  }
  return true;
}

template <typename T>
T section_reader::Value(const std::string& prompt, const std::string& what, bool debug_entries) {
  std::string token;
  T value{};
  if (!Token(token) || !ParseNumber(token, value)) {
    if (debug_entries) RaiseUnreadValue(prompt, token, what);
    RaiseUnreadable(prompt, token, what);
  }
  // Whatever follows the value on its line is a comment and is discarded.
  std::string comment;
  Line(comment);
  return value;
}

void section_reader::RaiseUnreadValue(const std::string& prompt, const std::string& token,
                                      const std::string& what) {
  *m_.messages << "--> In .\n  Next line in Velmo control file: "
               << "[end-entry]";
  *m_.messages << token << "[end-entry]";
  RaiseUnreadable(prompt, token, what);
}

void section_reader::RaiseUnreadable(const std::string& prompt, const std::string& token,
                                     const std::string& what) {
  // With no token or no expected form to name, the general control-file error for the prompt is
  // raised instead of the detailed message below.
  if (token.empty() || what.empty()) m_.RaiseControlFileError(prompt + suffix_, m_.name);
  RaiseFatal(m_.messages,
             "FATAL: error in control file, " + prompt + suffix_ + "; " + m_.name + "not found! (\"" + token +
                 "\" is " + what + ")",
             kControlFileErrorCode);
}

// Does nothing when the condition holds. Otherwise it writes the text followed by the value and
// throws the given code.
void section_reader::Check(bool condition, const std::string& text, double value, int code) {
  if (condition) return;
  *m_.messages << text << value << "[end-entry]";
  throw ErrorCode{code};
}

namespace {

// The flow control parameters a section lists, as its entry names them.
std::string FlowControlValues(int highest) {
  if (highest == kAnyFlowControl) return "0 (off) or a positive whole number (on)";
  std::string values = "0 (off)";
  // For example, highest 3 builds "0 (off), 1, 2 or 3", and highest 1 builds "0 (off) or 1".
  for (int v = 1; v <= highest; ++v) values += (v == highest ? " or " : ", ") + std::to_string(v);
  return values + " (on)";
}

}  // namespace

int section_reader::FlowControl(int highest) {
  const int value = Integer("flow control parameter for ");
  Check(value >= 0 && value <= highest,
        "FATAL: the flow control parameter for " + section_ + " must be " + FlowControlValues(highest) +
            ", not ",
        value, kControlFileErrorCode);
  return value;
}

// Returns the first entry with the number, or null when none matches.
const method_name* FindMethod(std::span<const method_name> methods, int number) {
  for (const method_name& method : methods)
    if (method.number == number) return &method;
  return nullptr;
}

std::string MethodList(std::span<const method_name> methods) {
  std::string list;
  // For example, entries {1, "a"} and {2, "b"} give "1 (a), 2 (b)".
  for (const method_name& method : methods)
    list += (list.empty() ? "" : ", ") + std::to_string(method.number) + " (" + method.name + ")";
  return list;
}

void ReportMethod(MessageStream* messages, const std::string& section, const method_name& method) {
  *messages << "INFO: " << section << " runs method " << method.number << ": " << method.name
            << "[end-entry]";
}

int section_reader::Method(const std::string& prompt, std::span<const method_name> methods, int code) {
  // An unsupported number is fatal with the caller's code, and the message lists every supported
  // method. A supported one is reported before its number is returned.
  const int number = Integer(prompt);
  const method_name* method = FindMethod(methods, number);
  if (!method)
    RaiseFatal(m_.messages,
               "FATAL: method " + std::to_string(number) + " is not supported in " + section_ +
                   " (use one of " + MethodList(methods) + ")",
               code);
  ReportMethod(m_.messages, section_, *method);
  return number;
}

void section_reader::Close() { Close("FATAL: error closing " + m_.control_file_name); }

// Closing goes through the module, which writes `entry` and uses `code` if the close fails.
void section_reader::Close(const std::string& entry, int code) { m_.CloseControlFile(entry, code); }

}  // namespace velmo
