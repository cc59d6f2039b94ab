// The entity count and the entity blocks of "[RegionalSuperposition]", read
// into their plain structs, and the entries of the region and weight lists.
#include <string_view>

#include "framework/diagnostics.h"
#include "framework/gridio.h"
#include "framework/key_lines.h"
#include "framework/modelobject.h"
#include "framework/texthelpers.h"
#include "meteo/superposition.h"

namespace velmo {
namespace {

// The key of the entity count, looked up among the pairs of one line by ReadEntityCount; the keys
// after it are looked up inside an entity's block.
constexpr const char* kEntityCountKey = "NumberOfEntities";
constexpr const char* kInputKey = "entityinputgrid";
constexpr const char* kRegionsKey = "regions";
constexpr const char* kWeightsKey = "weights";
// The four output keys are searched only after the last input's weights key, so each has to stand
// after all inputs of the block.
constexpr const char* kOutputGridKey = "outputgrid";
constexpr const char* kWriteCodeKey = "writecode";
constexpr const char* kOutputTableKey = "outputtable";
constexpr const char* kStatisticsCodeKey = "statcode";
// The characters that FirstWord and block_reader::Value treat as blanks.
constexpr const char* kBlanks = " \t\r\n";

// Gives the first run of non-blanks: "  grid1 x;" yields "grid1", and empty or all-blank text
// yields an empty string. When no blank follows the word, find_first_of gives npos and substr
// clamps the length to the end of the text.
std::string FirstWord(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_first_of(kBlanks, begin) - begin);
}

// Builds the opening of each regions or weights message. The parse errors below and
// RegionListEntry and WeightCountEntry all use it, so every such message names the entity and the
// input grid in the same way.
std::string ListPrefix(const char* what, const std::string& entity, const std::string& grid) {
  return std::string("\nerror reading ") + what + " in " + kSuperpositionModuleName + " entity: " + entity +
         ", inputgrid " + grid;
}

constexpr const char* kRegardless = "regardless of their actual weight for this superposition instance\n";

// position counts from 1. code_text is the entry as it was read, so a token that is no number
// shows up unchanged in the message.
std::string NoRegionText(int position, const std::string& code_text) {
  return "\nregion on position " + std::to_string(position) + " was read as " + code_text +
         "\nThere is now region with this code in the region grid\n" +
         "\nOnly the region codes from the region grid must be listet in ascending order here\n" +
         kRegardless;
}

// Reads the keywords of one block's working text (between "{" and "}").
class block_reader {
 public:
  // The reader keeps references to the text and the entity, not copies, so both must outlive it,
  // as work and block.entity do in ParseSuperpositionBlock.
  block_reader(const std::string& text, const std::string& entity, MessageStream* messages)
      : text_(text), entity_(entity), messages_(messages) {}

  // Every error of a block goes through here with the control-file error code. Because it is
  // [[noreturn]], callers carry on as if the lookup had succeeded.
  [[noreturn]] void Fail(const std::string& what) const {
    RaiseFatal(messages_,
               std::string("FATAL: error in control file, [") + kSuperpositionModuleName + "] entity " +
                   entity_ + ": " + what,
               kControlFileErrorCode);
  }

  // Position of `key` at or after `from`; a missing key is fatal.
  std::size_t Find(const char* key, std::size_t from, const std::string& where = {}) const {
    // FindKey searches from `from` on; `where` names the input grid in the message when the key
    // belongs to one.
    const std::size_t at = FindKey(text_, key, from);
    if (at == std::string::npos) Fail(std::string("keyword \"") + key + "\"" + where + " not found");
    return at;
  }

  // The raw value of the key at `at`: from the "=" right after it (blanks
  // between) to the next ";".
  std::string Value(const char* key, std::size_t at) const {
    // Checks that the first non-blank after the key is "=": for "regions = 1 2;" found at 0, after
    // is 7 and the "=" stands at 8. A key with nothing after it in the text fails here.
    const std::size_t after = at + std::string_view(key).size();
    const std::size_t equals = text_.find_first_not_of(kBlanks, after);
    if (equals == std::string::npos || text_[equals] != '=')
      Fail(std::string("keyword \"") + key + "\" without \"=\" (" + key + " = value;)");
    return KeyValueText(text_.substr(at), key);
  }

  // A value of blanks only, such as "outputgrid = ;", counts as no value and is fatal.
  std::string Word(const char* key, std::size_t at) const {
    std::string word = FirstWord(Value(key, at));
    if (word.empty()) Fail(std::string("keyword \"") + key + "\" has no value");
    return word;
  }

  // Only the first word is parsed, so "writecode = 1 2;" reads 1. A word that ParseNumber rejects
  // is fatal rather than read as 0.
  int Whole(const char* key, std::size_t at) const {
    const std::string word = Word(key, at);
    int value = 0;
    if (!ParseNumber(word, value))
      Fail(std::string("the value \"") + word + "\" of \"" + key + "\" is no whole number");
    return value;
  }

  // Splits the raw value at kListSeparators. The entries stay text so that the caller can parse
  // them and name the position of a bad one.
  std::vector<std::string> List(const char* key, std::size_t at) const {
    std::vector<std::string> tokens;
    SplitTokens(Value(key, at), kListSeparators, tokens);
    return tokens;
  }

 private:
  const std::string& text_;
  const std::string& entity_;
  MessageStream* messages_;
};

}  // namespace

// Only the first pair keyed NumberOfEntities counts. A negative value or one that is no number
// gives false and leaves `count` untouched, as does a line without the key; 0 is accepted.
bool ReadEntityCount(const std::string& line, int& count) {
  for (const key_pair& pair : KeyLinePairs(line)) {
    if (pair.key != kEntityCountKey) continue;
    int parsed = 0;
    if (!ParseNumber(TrimSpace(pair.value), parsed) || parsed < 0) return false;
    count = parsed;
    return true;
  }
  return false;
}

superposition_block ParseSuperpositionBlock(const std::string& text, int entity_number,
                                            MessageStream* messages) {
  superposition_block block;
  // The entity's name is the first word before the first "{": "alpine {" gives "alpine". Without a
  // "{", or with only blanks before it, the name stays empty and the block is refused.
  const std::size_t open = text.find('{');
  if (open != std::string::npos) block.entity = FirstWord(text.substr(0, open));
  if (block.entity.empty())
    RaiseFatal(messages,
               std::string("FATAL: error in control file, [") + kSuperpositionModuleName + "]: entity " +
                   std::to_string(entity_number) + " has no name before \"{\"",
               kControlFileErrorCode);
  std::string rest = text;
  std::string work = ExtractBraceBlock(rest);
  // The closing brace is dropped so that it cannot become part of the block's last value.
  if (!work.empty() && work.back() == '}') work.pop_back();
  // The reader finds its keys by their text: one named in a remark in
  // brackets ("(see writecode = 0 below)") is comment.
  work = WithoutRemarks(work);

  // The parts of the inputs repeat; a key that is none of the block's is
  // named, and one of the four output keys given twice must be the same.
  key_line_keys keys(messages, std::string("[") + kSuperpositionModuleName + "] entity " + block.entity,
                     {kInputKey, kRegionsKey, kWeightsKey, kOutputGridKey, kWriteCodeKey, kOutputTableKey,
                      kStatisticsCodeKey},
                     kControlFileErrorCode);
  // The block's reader finds each key wherever it stands (block_reader).
  keys.TakePairsSideBySide();
  // The three input keys are skipped here because every input repeats them; they are checked input
  // by input in the loop below.
  for (const key_pair& pair : keys.KnownInBlock(work)) {
    if (pair.key == kInputKey || pair.key == kRegionsKey || pair.key == kWeightsKey) continue;
    keys.Take(pair.key, pair.value, std::string(pair.key) + " =" + std::string(pair.value));
  }

  const block_reader reader(work, block.entity, messages);
  // Each keyword is searched after the one before; the parts of an input
  // must come in their order, before the next input begins.
  std::size_t from = 0;
  // Each pass searches for the next input key from `from`. After each input, `from` lies past that
  // input's weights key, so an input's own regions or weights key is never taken for a new input.
  for (std::size_t at = FindKey(work, kInputKey); at != std::string::npos;
       at = FindKey(work, kInputKey, from)) {
    superposition_input input;
    input.grid = reader.Word(kInputKey, at);
    const std::string where = " of input grid " + input.grid;
    // Regions is searched only after the input key, and weights only after regions, which enforces
    // the order input, regions, weights.
    const std::size_t regions_at = reader.Find(kRegionsKey, at + std::string_view(kInputKey).size(), where);
    const std::size_t weights_at =
        reader.Find(kWeightsKey, regions_at + std::string_view(kRegionsKey).size(), where);
    // If a following input key stands before this input's weights, those weights belong to a later
    // input. With no following input, npos is larger than any position, so the last input always
    // passes this check.
    const std::size_t next_input = FindKey(work, kInputKey, at + 1);
    if (next_input < weights_at)
      reader.Fail("input grid " + input.grid + " lacks a part, or its parts are not in the order " +
                  kInputKey + ", " + kRegionsKey + ", " + kWeightsKey);
    // An input's regions or weights given twice: the first would be taken.
    key_line_keys input_keys(messages,
                             std::string("[") + kSuperpositionModuleName + "] entity " + block.entity +
                                 ", input grid " + input.grid,
                             {kInputKey, kRegionsKey, kWeightsKey}, kControlFileErrorCode);
    // The span runs from this input key to the next one, or to the end of the work text, so
    // input_keys sees only this input's pairs.
    const std::string_view span = std::string_view(work).substr(
        at, next_input == std::string::npos ? std::string::npos : next_input - at);
    for (const key_pair& pair : KeyLinePairs(span))
      if (input_keys.Knows(pair.key))
        input_keys.Take(pair.key, pair.value, std::string(pair.key) + " =" + std::string(pair.value));

    // A code that is no whole number is fatal and reported with its 1-based position: a third
    // entry "x" is reported as position 3.
    const std::vector<std::string> codes = reader.List(kRegionsKey, regions_at);
    for (std::size_t k = 0; k < codes.size(); ++k) {
      int code = 0;
      if (!ParseNumber(codes[k], code))
        RaiseFatal(messages,
                   "FATAL: " + ListPrefix("regions", block.entity, input.grid) +
                       NoRegionText(static_cast<int>(k) + 1, codes[k]),
                   kRegionListCode);
      input.regions.push_back(code);
    }
    // Weights are parsed by ParseGridNumber and regions by ParseNumber. The counts of regions and
    // weights are not compared with each other here.
    const std::vector<std::string> weights = reader.List(kWeightsKey, weights_at);
    for (std::size_t k = 0; k < weights.size(); ++k) {
      double weight = 0.0;
      if (!ParseGridNumber(weights[k], weight))
        RaiseFatal(messages,
                   "FATAL: " + ListPrefix("weights for regions", block.entity, input.grid) +
                       "\nweight on position " + std::to_string(k + 1) + " is no number: " + weights[k] +
                       "\n",
                   kWeightListCode);
      input.weights.push_back(weight);
    }
    block.inputs.push_back(std::move(input));
    // The next input and the output keys are searched from here: with the weights key at 40,
    // `from` becomes 47, just past "weights".
    from = weights_at + std::string_view(kWeightsKey).size();
  }

  // Without an input the entity would hold 0 everywhere, whatever its name
  // stands for.
  if (block.inputs.empty())
    RaiseFatal(messages,
               std::string("FATAL: \nerror reading regions in ") + kSuperpositionModuleName + " entity: " +
                   block.entity + "\nThe entity has no input grid: each needs at least one \"" + kInputKey +
                   " = <grid>; " + kRegionsKey + " = <codes>; " + kWeightsKey + " = <weights>;\"\n",
               kRegionListCode);

  // The four values follow the last input, in any order.
  block.output_grid = reader.Word(kOutputGridKey, reader.Find(kOutputGridKey, from));
  // write_code and statistics_code must be whole numbers. Like the two names, each key has to
  // stand after the last input's weights, or Find refuses the block.
  block.write_code = reader.Whole(kWriteCodeKey, reader.Find(kWriteCodeKey, from));
  block.output_table = reader.Word(kOutputTableKey, reader.Find(kOutputTableKey, from));
  block.statistics_code = reader.Whole(kStatisticsCodeKey, reader.Find(kStatisticsCodeKey, from));
  return block;
}

// Turns one fault found in a region list into its message. listed_count and region_count are used
// only for a count fault, and a kNone fault gives an empty string.
std::string RegionListEntry(const std::string& entity, const std::string& grid,
                            const region_list_fault& fault, int listed_count, int region_count) {
  std::string text = ListPrefix("regions", entity, grid);
  switch (fault.kind) {
    case region_list_fault::kCount:
      // For 3 codes listed against 4 regions in the grid, the text reads "(3) does not equal ...
      // (4)".
      return text + "\nThe number of regions here (" + std::to_string(listed_count) +
             ") does not equal the number of" + "\nregions in the regiongrid (" +
             std::to_string(region_count) + ")\n";
    case region_list_fault::kOrder:
      return text + "\nregion on position " + std::to_string(fault.position) +
             " in the region list should have value " + std::to_string(fault.expected_code) +
             "\nbut was read as " + std::to_string(fault.code_read) +
             "\nAll regions must be listet in ascending order here\n" + kRegardless;
    // Unlike the parse error above, here the code was read as a number and is printed from that
    // number.
    case region_list_fault::kNoRegion:
      return text + NoRegionText(fault.position, std::to_string(fault.code_read));
    case region_list_fault::kNone:
      break;
  }
  return {};
}

// The message for a weights list whose length differs from the region count; it states both
// counts.
std::string WeightCountEntry(const std::string& entity, const std::string& grid, int region_count,
                             int weight_count) {
  return ListPrefix("weights for regions", entity, grid) + "\nThe number of regions (" +
         std::to_string(region_count) + ") does not equal the number of weights (" +
         std::to_string(weight_count) + ")\n";
}

}  // namespace velmo
