// The user's reference in docs/ against the program: every section header,
// key, method number and exit code that the program reads or raises must be
// described there. What the program knows comes from the program itself:
// the sources under src/ are scanned for the literals and constants by which
// its readers name sections and keys and by which it raises codes, and the
// method tables the modules run by are asked directly. A new section, key,
// code or method added to the program fails this test until docs/ describe
// it; each failure names what is missing and where the program has it.
//
// What counts, in the sources (comments left out):
// - Sections: every string literal "[name]"; a literal "[name_" that is
//   completed by a number ("[abstraction_rule_reservoir_" + code + "]"); the
//   value of a constant k...ModuleName, k...ModelName or k...SectionName (a
//   submodel's section is its name in brackets). In docs/: a heading line
//   that holds the header (or the part before the number).
// - Keys: every literal argument of a call to a key reader, and the literals
//   of the constants and tables k...Key(s) and k...Keyword(s), and of a loop
//   over a variable named key. A key reader is a function or lambda with a
//   parameter named "key" or "keyword"; one defined in a header reads keys
//   wherever it is called, one defined in a source file within that file. In
//   docs/: inside `code` or a fenced block, as a whole word.
// - Exit codes: every constant "constexpr int k...Code = N" or
//   "k...Error = N" with N > 0, every literal ErrorCode{N}, the status of each
//   stop signal, and the status each code ends the process with. In
//   docs/runs.md, section "## Exit codes": a table row whose first cell holds
//   the number.
// - Methods: the method tables of the modules (MethodTables below). In
//   docs/control-file.md, in the section whose heading holds the module's
//   header: a row of a table headed "Method ..." whose first cell holds the
//   number. The land-use methods are keywords and count as keys; the soil,
//   lake and permafrost methods are single comparisons without a table.
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/entry.h"
#include "framework/interrupt.h"
#include "landsurface/etpetr.h"
#include "landsurface/expokorr.h"
#include "landsurface/interzep.h"
#include "meteo/meteoint.h"
#include "physics/snow_methods.h"
#include "snow/glacier.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = fs::path(VELMO_TEST_DATA).parent_path().parent_path();

// Constants whose names look like codes but that no run ends with.
const std::map<std::string, std::string> kNotExitCodes = {
    {"kLinearWeightCode", "the distance weighting's power 1, kept as a mode of the station weights"},
    {"kSquareWeightCode", "the distance weighting's power 2, kept as a mode of the station weights"},
    {"kFirstStatisticsCode", "the lowest statistics code of a table, a value of the control file"},
    {"kVegetationMeanCode", "a digit of the write code (the vegetation-period mean)"},
    {"kPeakflowWriteCode", "the write code of the peak-flow grid"},
    {"kLargestZoneCode", "the largest code a zone grid may hold"},
    {"kMaxZoneCode", "the largest code a zone grid may hold"},
    {"kMaxRegionCode", "the largest code a region grid may hold"},
    {"kSeriesReadError", "a state of the time-series reader, which its callers turn into codes of their own"},
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool IsKeyChar(char c) { return IsWordChar(c) || c == '-'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// ------------------------------------------------------------ the sources

struct literal {
  std::size_t begin = 0;  // the opening quote
  std::size_t end = 0;    // past the closing quote
  std::string text;       // without the quotes, escapes as written
};

// One source file without its comments (each comment character becomes a
// blank, so that positions and lines stay), with its string literals.
struct source_file {
  std::string path;  // relative to the repository
  std::string code;
  std::vector<literal> literals;
  bool header = false;

  int LineOf(std::size_t at) const {
    int line = 1;
    for (std::size_t i = 0; i < at && i < code.size(); ++i) line += code[i] == '\n';
    return line;
  }
  std::string Where(std::size_t at) const { return path + ":" + std::to_string(LineOf(at)); }
};

source_file ReadSource(const fs::path& path) {
  source_file f;
  f.path = fs::relative(path, kRoot).string();
  f.header = path.extension() == ".h";
  const std::string text = ReadText(path);
  f.code = text;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      // A raw string literal R"(...)" ends at )".
      if (c == '"' && i > 0 && text[i - 1] == 'R') {
        const std::size_t close = text.find(")\"", i);
        i = close == std::string::npos ? n : close + 2;
        continue;
      }
      std::size_t j = i + 1;
      while (j < n && text[j] != c) j += text[j] == '\\' ? 2 : 1;
      if (c == '"') f.literals.push_back({i, j + 1, text.substr(i + 1, j - i - 1)});
      i = j + 1;
    } else if (text.compare(i, 2, "//") == 0) {
      while (i < n && text[i] != '\n') f.code[i++] = ' ';
    } else if (text.compare(i, 2, "/*") == 0) {
      const std::size_t close = text.find("*/", i + 2);
      const std::size_t end = close == std::string::npos ? n : close + 2;
      for (; i < end; ++i)
        if (f.code[i] != '\n') f.code[i] = ' ';
    } else {
      ++i;
    }
  }
  return f;
}

const std::vector<source_file>& Sources() {
  static const std::vector<source_file> sources = [] {
    std::vector<source_file> all;
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / "src")) {
      const fs::path& p = entry.path();
      if (entry.is_regular_file() && (p.extension() == ".h" || p.extension() == ".cpp"))
        all.push_back(ReadSource(p));
    }
    return all;
  }();
  return sources;
}

// The identifier that ends just before `at` (blanks skipped), and where it starts.
std::string IdentifierBefore(const std::string& code, std::size_t at, std::size_t* start = nullptr) {
  while (at > 0 && IsSpace(code[at - 1])) --at;
  std::size_t begin = at;
  while (begin > 0 && IsWordChar(code[begin - 1])) --begin;
  if (start) *start = begin;
  return code.substr(begin, at - begin);
}

// The position of the bracket that matches the one at `open` ("(" or "{"),
// string literals skipped; npos when it does not close.
std::size_t MatchingClose(const source_file& f, std::size_t open) {
  const char opening = f.code[open];
  const char closing = opening == '(' ? ')' : '}';
  int depth = 0;
  auto literal = f.literals.begin();
  for (std::size_t i = open; i < f.code.size(); ++i) {
    while (literal != f.literals.end() && literal->end <= i) ++literal;
    if (literal != f.literals.end() && literal->begin <= i) {
      i = literal->end - 1;
      continue;
    }
    if (f.code[i] == '\'') {
      i = f.code.find('\'', i + (f.code[i + 1] == '\\' ? 3 : 2));
      if (i == std::string::npos) return i;
      continue;
    }
    if (f.code[i] == opening) ++depth;
    if (f.code[i] == closing && --depth == 0) return i;
  }
  return std::string::npos;
}

std::vector<const literal*> LiteralsIn(const source_file& f, std::size_t begin, std::size_t end) {
  std::vector<const literal*> inside;
  for (const literal& l : f.literals)
    if (l.begin >= begin && l.end <= end) inside.push_back(&l);
  return inside;
}

// A name as the control file writes it: a letter, then letters, digits, "_" or "-".
bool IsKeyName(std::string_view text) {
  if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')))
    return false;
  for (char c : text)
    if (!IsKeyChar(c)) return false;
  return true;
}

// Each occurrence of the whole word `word` in the code of `f`.
std::vector<std::size_t> WordsIn(const source_file& f, std::string_view word) {
  std::vector<std::size_t> at;
  for (std::size_t i = f.code.find(word); i != std::string::npos; i = f.code.find(word, i + 1)) {
    const std::size_t end = i + word.size();
    if ((i > 0 && IsWordChar(f.code[i - 1])) || (end < f.code.size() && IsWordChar(f.code[end]))) continue;
    at.push_back(i);
  }
  return at;
}

// What the program names, with where it names it.
using found_items = std::map<std::string, std::string>;

void Note(found_items& items, const std::string& item, const std::string& where) {
  items.emplace(item, where);
}

// Constants "k<...>" whose name satisfies `named`, with the text after their "=".
template <typename Named>
void ForEachConstant(const source_file& f, Named named,
                     const std::function<void(const std::string&, std::size_t, std::size_t)>& use) {
  for (std::size_t i = 0; i < f.code.size(); ++i) {
    if (f.code[i] != 'k' || (i > 0 && IsWordChar(f.code[i - 1]))) continue;
    std::size_t end = i;
    while (end < f.code.size() && IsWordChar(f.code[end])) ++end;
    const std::string name = f.code.substr(i, end - i);
    if (!named(name)) continue;
    std::size_t at = end;
    while (at < f.code.size() && (IsSpace(f.code[at]) || f.code[at] == '[' || f.code[at] == ']')) ++at;
    if (at >= f.code.size() || f.code[at] != '=' || f.code[at + 1] == '=') continue;
    use(name, i, at + 1);
    i = end;
  }
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// ---- sections

found_items ProgramSections() {
  found_items sections;
  for (const source_file& f : Sources()) {
    for (const literal& l : f.literals) {
      const std::string& t = l.text;
      if (t.size() < 3 || t.front() != '[') continue;
      const std::string inner = t.back() == ']' ? t.substr(1, t.size() - 2) : t.substr(1);
      if (!IsKeyName(inner) || inner.find('-') != std::string::npos) continue;
      if (t.back() == ']') {
        Note(sections, t, f.Where(l.begin));
      } else if (t.back() == '_') {
        // Completed by a number: "[abstraction_rule_reservoir_" + code + "]".
        std::size_t next = l.end;
        while (next < f.code.size() && IsSpace(f.code[next])) ++next;
        if (next < f.code.size() && f.code[next] == '+') Note(sections, t, f.Where(l.begin));
      }
    }
    ForEachConstant(
        f,
        [](const std::string& name) {
          return EndsWith(name, "ModuleName") || EndsWith(name, "ModelName") || EndsWith(name, "SectionName");
        },
        [&](const std::string&, std::size_t at, std::size_t value) {
          for (const literal* l : LiteralsIn(f, value, f.code.find(';', value))) {
            if (IsKeyName(l->text)) Note(sections, "[" + l->text + "]", f.Where(at));
            break;
          }
        });
  }
  return sections;
}

// ---- keys

// Names of the functions and lambdas with a parameter named key or keyword:
// those of headers for every file, those of a source file for it alone.
std::map<std::string, std::set<std::string>> KeyReaders() {
  std::map<std::string, std::set<std::string>> readers;  // file ("" for all) -> names
  for (const source_file& f : Sources()) {
    for (const char* parameter : {"key", "keyword"}) {
      for (std::size_t at : WordsIn(f, parameter)) {
        std::size_t after = at + std::string_view(parameter).size();
        while (after < f.code.size() && IsSpace(f.code[after])) ++after;
        if (after >= f.code.size() || (f.code[after] != ',' && f.code[after] != ')' && f.code[after] != '='))
          continue;
        if (f.code[after] == '=' && f.code[after + 1] == '=') continue;
        // A parameter: a type of text before it.
        std::size_t before = at;
        while (before > 0 &&
               (IsSpace(f.code[before - 1]) || f.code[before - 1] == '&' || f.code[before - 1] == '*'))
          --before;
        const std::string type = IdentifierBefore(f.code, before);
        if (type != "string" && type != "string_view" && type != "char") continue;
        // The opening parenthesis of the parameter list, and the name before it.
        int depth = 0;
        std::size_t open = at;
        while (open > 0) {
          --open;
          if (f.code[open] == ')') ++depth;
          if (f.code[open] == '(' && depth-- == 0) break;
        }
        std::size_t name_end = open;
        while (name_end > 0 && IsSpace(f.code[name_end - 1])) --name_end;
        if (name_end > 0 && f.code[name_end - 1] == ']') {  // a lambda: name = [captures](...)
          name_end = f.code.rfind('[', name_end - 1);
          while (name_end > 0 && IsSpace(f.code[name_end - 1])) --name_end;
          if (name_end == 0 || f.code[name_end - 1] != '=') continue;
          --name_end;
        }
        const std::string name = IdentifierBefore(f.code, name_end);
        if (!name.empty()) readers[f.header ? "" : f.path].insert(name);
      }
    }
  }
  return readers;
}

found_items ProgramKeys() {
  found_items keys;
  const auto readers = KeyReaders();
  auto note_literals = [&](const source_file& f, std::size_t begin, std::size_t end, std::size_t where) {
    for (const literal* l : LiteralsIn(f, begin, end)) {
      std::string key = l->text;
      if (!key.empty() && key.back() == '=') key.pop_back();  // "AdditionalColumns="
      if (IsKeyName(key)) Note(keys, key, f.Where(where));
    }
  };
  for (const source_file& f : Sources()) {
    std::set<std::string> names;
    for (const char* scope : {"", f.path.c_str()}) {
      const auto found = readers.find(scope);
      if (found != readers.end()) names.insert(found->second.begin(), found->second.end());
    }
    // Calls of key readers.
    for (const std::string& name : names) {
      for (std::size_t at : WordsIn(f, name)) {
        std::size_t open = at + name.size();
        while (open < f.code.size() && IsSpace(f.code[open])) ++open;
        if (open >= f.code.size() || f.code[open] != '(') continue;
        const std::size_t close = MatchingClose(f, open);
        if (close != std::string::npos) note_literals(f, open, close, at);
      }
    }
    // Constants and tables of keys and keywords.
    ForEachConstant(
        f,
        [](const std::string& name) {
          for (const char* end : {"Key", "Keys", "Keyword", "Keywords"})
            if (EndsWith(name, end)) return true;
          return false;
        },
        [&](const std::string&, std::size_t at, std::size_t value) {
          std::size_t first = value;
          while (first < f.code.size() && IsSpace(f.code[first])) ++first;
          const std::size_t end =
              f.code[first] == '{' ? MatchingClose(f, first) : f.code.find_first_of(";,)", first);
          if (end != std::string::npos) note_literals(f, first, end, at);
        });
    // Loops over keys: for (const char* key : {"YY", "MM", ...}).
    for (std::size_t at : WordsIn(f, "for")) {
      std::size_t open = at + 3;
      while (open < f.code.size() && IsSpace(f.code[open])) ++open;
      if (open >= f.code.size() || f.code[open] != '(') continue;
      const std::size_t close = MatchingClose(f, open);
      if (close == std::string::npos) continue;
      const std::string head = f.code.substr(open, close - open);
      const std::size_t colon = head.find(" : {");
      if (colon == std::string::npos) continue;
      const std::string variable = IdentifierBefore(head, colon);
      if (variable == "key" || variable == "keyword") note_literals(f, open + colon, close, at);
    }
  }
  return keys;
}

// ---- exit codes

bool ParseWhole(std::string_view text, int& value) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  std::size_t end = i;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  std::size_t rest = end;
  while (rest < text.size() && IsSpace(text[rest])) ++rest;
  if (end == i || rest != text.size()) return false;
  value = std::stoi(std::string(text.substr(i, end - i)));
  return true;
}

std::map<int, std::string> ProgramExitCodes() {
  std::map<int, std::string> codes;
  for (const source_file& f : Sources()) {
    ForEachConstant(
        f,
        [](const std::string& name) {
          return (EndsWith(name, "Code") || EndsWith(name, "Error")) && !kNotExitCodes.contains(name);
        },
        [&](const std::string& name, std::size_t at, std::size_t value) {
          // Only "constexpr int" constants.
          const std::size_t line = f.code.rfind('\n', at);
          const std::size_t start = line == std::string::npos ? 0 : line + 1;
          const std::string declaration = f.code.substr(start, at - start);
          if (declaration.find("constexpr int") == std::string::npos) return;
          int code = 0;
          if (ParseWhole(f.code.substr(value, f.code.find(';', value) - value), code) && code > 0)
            codes.emplace(code, name + " (" + f.Where(at) + ")");
        });
    for (std::size_t at : WordsIn(f, "ErrorCode")) {
      const std::size_t open = at + 9;
      if (open >= f.code.size() || f.code[open] != '{') continue;
      int code = 0;
      if (ParseWhole(f.code.substr(open + 1, f.code.find('}', open) - open - 1), code))
        codes.emplace(code, "ErrorCode{" + std::to_string(code) + "} (" + f.Where(at) + ")");
    }
  }
  for (int signal_number = 1; signal_number < 65; ++signal_number) {
    if (signal_number == SIGINT || std::string_view(StopSignalName(signal_number)) == "a signal") continue;
    codes.emplace(ExitStatusOfSignal(signal_number),
                  std::string("the status of a run ended by ") + StopSignalName(signal_number));
  }
  std::map<int, std::string> statuses;
  for (const auto& [code, where] : codes)
    if (ExitStatusOf(code) != code)
      statuses.emplace(ExitStatusOf(code), "the exit status of code " + std::to_string(code) + ", " + where);
  codes.merge(statuses);
  return codes;
}

// ---- methods

struct method_table {
  std::string section;  // the heading that holds the module's methods
  std::string source;   // where the program keeps the table
  std::function<bool(int)> defined;
};

const std::vector<method_table>& MethodTables() {
  static const std::vector<method_table> tables = {
      {"[<variable>]", "meteo/meteoint.h, kIdwMethod to kLastMethod",
       [](int m) { return m >= kIdwMethod && m <= kLastMethod; }},
      {"[radiation_correction]", "landsurface/expokorr.h, RadiationCorrectionMethod",
       [](int m) { return RadiationCorrectionMethod(m).method == m; }},
      {"[evapotranspiration]", "landsurface/etpetr.h, PetMethodInputs",
       [](int m) { return PetMethodInputs(m).defined; }},
      {"[snow_model]", "physics/snow_methods.h, SnowMethodKind",
       [](int m) { return SnowMethodKind(m).defined; }},
      {"[ice_firn]", "snow/glacier.h, GlacierMethodKind", [](int m) { return GlacierMethodKind(m).defined; }},
      {"[interception_model]", "landsurface/interzep.h, InterceptionMethodTraits",
       [](int m) { return InterceptionMethodTraits(m).known; }},
  };
  return tables;
}

// ------------------------------------------------------------ the reference

struct doc_file {
  std::string name;  // relative to docs/
  std::vector<std::string> lines;
};

const std::vector<doc_file>& Docs() {
  static const std::vector<doc_file> docs = [] {
    std::vector<doc_file> all;
    const fs::path folder = kRoot / "docs";
    if (!fs::is_directory(folder)) return all;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".md") continue;
      doc_file d{fs::relative(entry.path(), folder).string(), {}};
      std::istringstream in(ReadText(entry.path()));
      for (std::string line; std::getline(in, line);) d.lines.push_back(line);
      all.push_back(std::move(d));
    }
    return all;
  }();
  return docs;
}

bool IsHeading(const std::string& line) { return !line.empty() && line[0] == '#'; }
int HeadingLevel(const std::string& line) {
  int level = 0;
  while (level < static_cast<int>(line.size()) && line[static_cast<std::size_t>(level)] == '#') ++level;
  return level;
}

// The code of the reference: the text of `code` spans and of fenced blocks.
const std::string& DocCode() {
  static const std::string code = [] {
    std::string all;
    for (const doc_file& d : Docs()) {
      bool fenced = false;
      for (const std::string& line : d.lines) {
        if (line.starts_with("```")) {
          fenced = !fenced;
          continue;
        }
        if (fenced) {
          all += line + "\n";
          continue;
        }
        for (std::size_t open = line.find('`'); open != std::string::npos;) {
          const std::size_t close = line.find('`', open + 1);
          if (close == std::string::npos) break;
          all += line.substr(open + 1, close - open - 1) + "\n";
          open = line.find('`', close + 1);
        }
      }
    }
    return all;
  }();
  return code;
}

bool InDocCode(const std::string& key) {
  const std::string& code = DocCode();
  for (std::size_t i = code.find(key); i != std::string::npos; i = code.find(key, i + 1)) {
    const std::size_t end = i + key.size();
    if ((i == 0 || !IsKeyChar(code[i - 1])) && (end == code.size() || !IsKeyChar(code[end]))) return true;
  }
  return false;
}

// The lines of the part of `file` under the first heading that holds
// `heading`, up to the next heading of its level or above.
std::vector<std::string> DocPart(const std::string& file, const std::string& heading) {
  std::vector<std::string> part;
  for (const doc_file& d : Docs()) {
    if (d.name != file) continue;
    int level = 0;
    for (const std::string& line : d.lines) {
      if (level > 0 && IsHeading(line) && HeadingLevel(line) <= level) break;
      if (level > 0) part.push_back(line);
      if (level == 0 && IsHeading(line) && line.find(heading) != std::string::npos)
        level = HeadingLevel(line);
    }
  }
  return part;
}

std::string FirstCell(const std::string& row) {
  const std::size_t end = row.find('|', 1);
  return row.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

// The numbers in the first cells of the table rows of `lines` ("| 36, 37 |"),
// of the tables whose head's first cell starts with `head` (all with "").
std::set<int> FirstCellNumbers(const std::vector<std::string>& lines, const std::string& head = "") {
  std::set<int> numbers;
  bool in_table = false, counted = false;
  for (const std::string& line : lines) {
    if (!line.starts_with("|")) {
      in_table = false;
      continue;
    }
    if (!in_table) {  // the table's head
      in_table = true;
      std::string first = FirstCell(line);
      first.erase(0, first.find_first_not_of(' '));
      counted = first.starts_with(head);
      continue;
    }
    if (!counted) continue;
    const std::string cell = FirstCell(line);
    for (std::size_t i = 0; i < cell.size();) {
      if (cell[i] >= '0' && cell[i] <= '9' && (i == 0 || !IsWordChar(cell[i - 1]))) {
        std::size_t j = i;
        while (j < cell.size() && cell[j] >= '0' && cell[j] <= '9') ++j;
        if (j == cell.size() || !IsWordChar(cell[j])) numbers.insert(std::stoi(cell.substr(i, j - i)));
        i = j;
      } else {
        ++i;
      }
    }
  }
  return numbers;
}

// ------------------------------------------------------------ the checks

TEST(Reference, DocsExist) {
  ASSERT_FALSE(Docs().empty()) << "no Markdown file under " << (kRoot / "docs").string();
  ASSERT_FALSE(Sources().empty());
}

TEST(Reference, EverySectionHasAHeading) {
  const found_items sections = ProgramSections();
  EXPECT_GT(sections.size(), 30u) << "the scan of the sections found too few; has their form changed?";
  for (const auto& [section, where] : sections) {
    bool found = false;
    for (const doc_file& d : Docs())
      for (const std::string& line : d.lines)
        found = found || (IsHeading(line) && line.find(section) != std::string::npos);
    EXPECT_TRUE(found) << "the section " << section << " (" << where << ") has no heading in docs/";
  }
}

TEST(Reference, EveryKeyIsDescribed) {
  const found_items keys = ProgramKeys();
  EXPECT_GT(keys.size(), 150u)
      << "the scan of the keys found too few; has the form of the key readers changed?";
  for (const auto& [key, where] : keys)
    EXPECT_TRUE(InDocCode(key)) << "the key `" << key << "` (" << where << ") is not in docs/ as code";
}

TEST(Reference, EveryExitCodeHasARow) {
  const std::map<int, std::string> codes = ProgramExitCodes();
  EXPECT_GT(codes.size(), 80u) << "the scan of the codes found too few; has their form changed?";
  const std::set<int> described = FirstCellNumbers(DocPart("runs.md", "## Exit codes"));
  for (const auto& [code, where] : codes)
    EXPECT_TRUE(described.contains(code))
        << "the exit code " << code << " (" << where << ") has no row in \"## Exit codes\" of docs/runs.md";
}

TEST(Reference, EveryMethodHasARow) {
  for (const method_table& table : MethodTables()) {
    const std::vector<std::string> part = DocPart("control-file.md", table.section);
    ASSERT_FALSE(part.empty()) << "docs/control-file.md has no heading that holds " << table.section;
    const std::set<int> described = FirstCellNumbers(part, "Method");
    int methods = 0;
    for (int m = -1; m < 1000; ++m) {
      if (!table.defined(m)) continue;
      ++methods;
      EXPECT_TRUE(described.contains(m)) << "method " << m << " of " << table.section << " (" << table.source
                                         << ") has no row under its heading in docs/control-file.md";
    }
    EXPECT_GT(methods, 0) << table.source << " defines no method";
  }
}

}  // namespace
}  // namespace velmo
