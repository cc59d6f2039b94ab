// Routing element: its part of the routing block of the state file (delay lines and storages), written and
// read back.
#include <cmath>
#include <string>

#include "framework/diagnostics.h"
#include "routing/reach.h"
#include "setup/statefile.h"

namespace velmo {
namespace {

// Only water travels through the channels; its tracer index is 0.
constexpr int kWaterIndex = 0;

// Sub-channels from..to (from 1) of the current channel that take stored
// sub-channel d of `stored` when the channel has `current` of them.
struct sub_channel_range {
  int first;
  int last;
};
// The range runs from floor((d-1)·current/stored)+1 to floor(d·current/stored), so the ranges for
// d = 1..stored follow one another without gap and together cover 1..current; the product is
// formed in long long. With current 5 and stored 2, d 1 gives 1..2 and d 2 gives 3..5. With
// current 2 and stored 5, d 1 gives 1..0, an empty range, so that stored sub-channel fills
// nothing, while d 3 gives 1..1 and d 5 gives 2..2.
sub_channel_range MappedSubChannels(int d, int current, int stored) {
  const long long c = current;
  return {static_cast<int>((d - 1) * c / stored) + 1, static_cast<int>(d * c / stored)};
}

// The labels that end the lines of an element's block, as written and as
// checked when read.
constexpr const char* kTributaryKind = "tributary subbasin";
constexpr const char* kInflowKind = "external inflow";
constexpr const char* kTributaryRows = "local tributary";
constexpr const char* kInflowRows = "inflow";
constexpr const char* kReservoirCountLabel = "(number of reservoirs)";

// Only tributary rows add their codes, not summed rows or inflows; ReadState demands this exact
// text, so a block from an element whose tributaries differ in code or order fails at its first
// line.
std::string OutletLabel(const std::vector<channel_row>& rows) {
  std::string label = "(routing subbasin with tributaries";
  for (const channel_row& row : rows)
    if (row.kind == channel_kind::tributary) label += " " + std::to_string(row.code);
  return label + ")";
}
// In format 2 this label is checked word for word after the sizes, so the kind (tributary or
// inflow) of a stored position must match the current row's.
std::string PositionLabel(const char* kind) {
  return std::string("(tracer/flow index and ") + kind + ", subint, maxdelta, num-subchannels)";
}
// The label carries the row's number, the sub-channel and the sub-interval count, so a reader
// expecting other sizes fails its check; resampling therefore builds it from the stored
// sub-channel and the stored count.
std::string OutflowLabel(const char* rows, int number, int sub_channel, int subintervals) {
  return "(wqtab[" + std::string(rows) + " " + std::to_string(number) + "].Qaus[subchannel " +
         std::to_string(sub_channel) + "][1.." + std::to_string(subintervals) + "])";
}
std::string ShareLabel(const char* rows, int number, int sub_channel) {
  return "(wqtab[" + std::string(rows) + " " + std::to_string(number) + "].qvzuq[subchannel " +
         std::to_string(sub_channel) + "])";
}
// The carried values, each line naming its element.
std::string DelayStateLabel(int outlet, const char* rows, int number, int sub_channel) {
  // The outlet code in each label ties a carried line to its element, so lines read in another
  // element's order fail their label check.
  return "(delay end and compensation volume of TG " + std::to_string(outlet) + ", wqtab[" + rows + " " +
         std::to_string(number) + "], subchannel " + std::to_string(sub_channel) + ")";
}
std::string DeliveredLabel(int outlet, int inflow) {
  return "(discharge delivered to inflow ZL " + std::to_string(inflow) + " of TG " + std::to_string(outlet) +
         " in the last step [m3/s])";
}
std::string LevelLabel(int outlet, int reservoir) {
  return "(level of reservoir " + std::to_string(reservoir) + " of TG " + std::to_string(outlet) + " [m])";
}
// The rows of the block in their order, numbered as their labels number
// them: tributary and summed rows from 1, inflows from 1.
template <typename Rows, typename Visit>
void ForEachNumberedRow(Rows& rows, Visit visit) {
  // Writing and reading both walk the rows through this, which fixes the block's order: every
  // non-inflow row in rows_ order numbered 1, 2, ..., then every inflow row numbered again from 1.
  // Rows [tributary, inflow, summed] are visited as tributary 1, summed 2, inflow 1.
  int number = 0;
  for (auto& row : rows)
    if (row.kind != channel_kind::inflow) visit(row, kTributaryRows, ++number);
  number = 0;
  for (auto& row : rows)
    if (row.kind == channel_kind::inflow) visit(row, kInflowRows, ++number);
}

}  // namespace

// ---------------------------------------------------------------- writing

void routingclass::WritePosition(std::FILE* file, const channel_row& row, int position,
                                 const std::vector<double>& line, const char* separator,
                                 const char* kind) const {
  // The header line holds tracer index, position, S, max delay and sub-channel count; in format 2
  // ReadPosition reads the last three back to decide whether to resample.
  const int s_count = row.settings.subintervals;
  const int length = row.SegmentLength();
  std::fprintf(file, "\n%d %d %d %d %.0f %s\n", kWaterIndex, position, s_count, row.table.max_delay,
               static_cast<double>(row.table.sub_channels), PositionLabel(kind).c_str());
  // Entry 0 of the line is not written.
  const int entries = static_cast<int>(line.size()) - 1;
  for (int e = 1; e <= entries; ++e) {
    PutStateValue(file, line[static_cast<size_t>(e)], separator);
    // The break after entry S and then after every L entries puts the step input on one line and
    // each sub-channel's segment on its own; with S 2 and max delay 3 (L 5) the lines hold entries
    // 1..2, 3..7, 8..12 and so on. ResampleStateValues relies on this layout, reading only the
    // first value of each line.
    if (e == s_count || (e > s_count && (e - s_count) % length == 0)) std::fputc('\n', file);
  }
  std::fputc('\n', file);
}

void routingclass::WriteStorages(std::FILE* file, const channel_row& row, const char* label,
                                 int number) const {
  const int s_count = row.settings.subintervals;
  // Two lines per sub-channel, the S outflows and then the share, each ending in its label;
  // ReadPosition reads them in exactly this order.
  for (int k = 1; k <= row.table.sub_channels; ++k) {
    for (int j = 1; j <= s_count; ++j) PutStateValue(file, row.Outflow(k, j), " ");
    std::fprintf(file, " %s\n", OutflowLabel(label, number, k, s_count).c_str());
    PutStateValue(file, row.outflow_share[static_cast<size_t>(k)]);
    std::fprintf(file, " %s\n", ShareLabel(label, number, k).c_str());
  }
}

void routingclass::WriteState(std::FILE* file) const {
  std::fprintf(file, "%d %s\n", outlet_code_, OutletLabel(rows_).c_str());

  // A summed row writes one position per joined code, each with its own kept delay line but the
  // row's single set of storages repeated, and then its own position; the main position line of a
  // tributary or summed row is tab-separated, all others space-separated.
  ForEachNumberedRow(rows_, [&](const channel_row& row, const char* rows, int number) {
    const bool inflow = row.kind == channel_kind::inflow;
    const char* kind = inflow ? kInflowKind : kTributaryKind;
    for (size_t j = 0; j < row.joined_positions.size(); ++j) {
      WritePosition(file, row, row.joined_positions[j], row.joined_delay_lines[j], " ", kind);
      WriteStorages(file, row, rows, number);
    }
    WritePosition(file, row, row.position, row.delay_line, inflow ? " " : "\t", kind);
    WriteStorages(file, row, rows, number);
  });
  // The reservoir count follows the rows so that ReadState can check it against the element's
  // reservoirs before reading their states.
  std::fprintf(file, "%d %s\n", ReservoirCount(), kReservoirCountLabel);
  for (int j = 1; j <= ReservoirCount(); ++j) Reservoir(j).WriteState(file, j);
  std::fprintf(file, "\n\n");
}

// An element with neither rows nor reservoirs has nothing to carry.
bool routingclass::KeepsValues() const { return !rows_.empty() || !reservoirs_.empty(); }

// The order here (segment ends and volumes per numbered row and sub-channel, then each internal
// inflow's delivered discharge in rows_ order, then each reservoir level) is the order
// ReadKeptValues reads.
void routingclass::WriteKeptValues(std::FILE* file) const {
  ForEachNumberedRow(rows_, [&](const channel_row& row, const char* rows, int number) {
    for (int k = 1; k <= row.table.sub_channels; ++k) {
      std::fprintf(file, "%d ", row.segment_end[static_cast<size_t>(k)]);
      PutStateValue(file, row.compensation[static_cast<size_t>(k)]);
      std::fprintf(file, " %s\n", DelayStateLabel(outlet_code_, rows, number, k).c_str());
    }
  });
  for (const channel_row& row : rows_) {
    if (row.kind != channel_kind::inflow || row.mode != inflow_mode::internal) continue;
    // The delivered discharge is taken from the step array at the inflow's flow position, where
    // ReadKeptValues puts it back.
    PutStateValue(file, context_.flows->step[static_cast<size_t>(row.position)]);
    std::fprintf(file, " %s\n", DeliveredLabel(outlet_code_, row.inflow_number).c_str());
  }
  for (int j = 1; j <= ReservoirCount(); ++j) {
    PutStateValue(file, Reservoir(j).level);
    std::fprintf(file, " %s\n", LevelLabel(outlet_code_, j).c_str());
  }
}

// ---------------------------------------------------------------- reading

void routingclass::RaiseStateError(const std::string& text, const state_file_reader& reader) const {
  RaiseStateError(text, reader.Line());
}

// Every content fault of the block ends here: the entry names the state file and the line, and
// ErrorCode 71 is thrown, so no caller continues after it.
void routingclass::RaiseStateError(const std::string& text, int line) const {
  *messages << "FATAL: " << text << " in file " << state_file_name_ << " (position " << line << ")"
            << "[end-entry]";
  throw ErrorCode{kStateContentErrorCode};
}

void routingclass::ReadLabel(state_file_reader& reader, const std::string& label,
                             const std::string& what) const {
  // The line is taken before the label is read, so the entry names the line that should have ended
  // in the label, not the one after it.
  const int line = reader.Line();
  std::string rest;
  if (!reader.ReadLabel(label, rest))
    RaiseStateError(what + ": the line ends in \"" + rest + "\", not in \"" + label + "\"", line);
}

void routingclass::ReadState(state_file_reader& reader, const std::string& file_name, double stored_step,
                             int format) {
  // Kept for the entries of RaiseStateError, including those raised later by ReadKeptValues.
  state_file_name_ = file_name;
  int code = 0;
  // The block must start with this element's outlet code; a block of another element, or blocks in
  // another order, stop the run here.
  if (!reader.ReadInt(code) || code != outlet_code_) RaiseStateError("error reading subbasin code", reader);
  ReadLabel(reader, OutletLabel(rows_), "error reading subbasin code");

  // One size record per row, default-filled and then overwritten as each row is read;
  // ReadKeptValues needs these, so it can only follow this method.
  stored_sizes_.assign(rows_.size(), {});
  ForEachNumberedRow(rows_, [&](channel_row& row, const char* label, int number) {
    const stored_rows rows{row.kind == channel_kind::inflow ? kInflowKind : kTributaryKind, label, number};
    bool resampled = false;
    // A summed row reads its joined positions first, in the order WriteState wrote them; if any of
    // them or the main position needed resampling, the whole row counts as resampled.
    for (size_t j = 0; j < row.joined_positions.size(); ++j)
      resampled |= ReadPosition(reader, row, row.joined_positions[j], row.joined_delay_lines[j], stored_step,
                                format, rows)
                       .resampled;
    // The row's index is its offset in rows_, which works because the lambda is handed the
    // vector's own element.
    stored_sizes& sizes = stored_sizes_[static_cast<size_t>(&row - rows_.data())];
    sizes = ReadPosition(reader, row, row.position, row.delay_line, stored_step, format, rows);
    sizes.resampled |= resampled;
  });

  int reservoirs = 0;
  // The stored reservoir count must equal this element's; each reservoir then reads its own lines
  // and returns a non-empty text on failure, reported with the line where its state began.
  if (!reader.ReadInt(reservoirs) || reservoirs != ReservoirCount())
    RaiseStateError("error reading reservoir code", reader);
  ReadLabel(reader, kReservoirCountLabel, "error reading reservoir code");
  for (int j = 1; j <= ReservoirCount(); ++j) {
    const int line = reader.Line();
    if (const std::string fault = Reservoir(j).ReadState(reader, j); !fault.empty())
      RaiseStateError("error reading the volume of reservoir " + std::to_string(j) + ": " + fault, line);
  }
}

routingclass::stored_sizes routingclass::ReadPosition(state_file_reader& reader, channel_row& row,
                                                      int position, std::vector<double>& line,
                                                      double stored_step, int format,
                                                      const stored_rows& rows) {
  // When no integer can be read, the value keeps its initial -1 and the entry says "nothing" was
  // read.
  auto read_or_nothing = [&](int& value) {
    return reader.ReadInt(value) ? std::to_string(value) : "nothing";
  };
  int tracer = -1;
  const std::string tracer_text = read_or_nothing(tracer);
  if (tracer != kWaterIndex)
    RaiseStateError(
        "error reading tracer code (expected " + std::to_string(kWaterIndex) + ", read " + tracer_text + ")",
        reader);
  int stored_position = -1;
  const std::string position_text = read_or_nothing(stored_position);
  if (stored_position != position)
    RaiseStateError("error reading tributary index (expected " + std::to_string(position) + ", read " +
                        position_text + ")",
                    reader);

  const int s_count = row.settings.subintervals;
  const int channels = row.table.sub_channels;
  const std::string unreadable = "error reading the state of routing channel " + std::to_string(position);
  // Sizes returned when the stored channel matches the current one, and for an older block, whose
  // sizes are taken to be the current ones.
  const stored_sizes same{s_count, row.table.max_delay, channels, false};
  if (format == kStateFormatWithSizes) {
    int stored_subintervals = 0, stored_delay = 0, stored_channels = 0;
    // Sizes below these bounds (S under 1, negative delay, no sub-channel) cannot describe a
    // channel and stop the run; MappedSubChannels divides by the stored sub-channel count.
    if (!reader.ReadInt(stored_subintervals) || !reader.ReadInt(stored_delay) ||
        !reader.ReadInt(stored_channels) || stored_subintervals < 1 || stored_delay < 0 ||
        stored_channels < 1)
      RaiseStateError(
          "error reading routing_model_v2 extensions src_subint, src_maxdelta and src_numchannels "
          "for routing channel " +
              std::to_string(position),
          reader);
    ReadLabel(reader, PositionLabel(rows.kind), unreadable);
    // Any one differing size sends the whole position to resampling, which returns the stored
    // sizes flagged, so ReadKeptValues reads as many carried lines as the writer wrote but does
    // not apply them.
    if (stored_subintervals != s_count || stored_delay != row.table.max_delay ||
        stored_channels != channels) {
      // Values are multiplied by the current step over the stored one: a state written with
      // 60-minute steps and read into 15-minute steps gives a scale of 0.25.
      ResampleStateValues(reader, row, position, line, stored_channels, stored_subintervals,
                          context_.dt / stored_step, rows);
      return {stored_subintervals, stored_delay, stored_channels, true};
    }
  } else {
    // The older block's line holds no sizes; its label is not checked.
    reader.SkipRestOfLine();
  }

  // Without resampling, the stored line is read entry for entry into the current one, across its
  // line breaks, from entry 1 to the end; the storages follow with their labels.
  for (size_t e = 1; e < line.size(); ++e)
    if (!reader.ReadDouble(line[e])) RaiseStateError(unreadable, reader);
  for (int k = 1; k <= channels; ++k) {
    for (int j = 1; j <= s_count; ++j)
      if (!reader.ReadDouble(row.Outflow(k, j))) RaiseStateError(unreadable, reader);
    ReadLabel(reader, OutflowLabel(rows.label, rows.number, k, s_count), unreadable);
    if (!reader.ReadDouble(row.outflow_share[static_cast<size_t>(k)])) RaiseStateError(unreadable, reader);
    ReadLabel(reader, ShareLabel(rows.label, rows.number, k), unreadable);
  }
  return same;
}

// A position written by a channel of other sizes: one value per stored
// sub-channel, taken from the first entry of its line of the delay line and
// of its outflows, fills the current sub-channels it maps to, scaled from the
// stored time step to the current one.
void routingclass::ResampleStateValues(state_file_reader& reader, channel_row& row, int position,
                                       std::vector<double>& line, int stored_channels,
                                       int stored_subintervals, double scale, const stored_rows& rows) {
  const int s_count = row.settings.subintervals;
  const int length = row.SegmentLength();
  const int channels = row.table.sub_channels;
  const std::string unreadable = "error reading the state of routing channel " + std::to_string(position);
  reader.SkipRestOfLine();  // entries 1..S of the stored line: the input of the step
  for (int d = 1; d <= stored_channels; ++d) {
    double value = 0.0;
    if (!reader.ReadDouble(value)) RaiseStateError(unreadable, reader);
    reader.SkipRestOfLine();
    const sub_channel_range range = MappedSubChannels(d, channels, stored_channels);
    // The stored sub-channel's first value fills every entry of the mapped current segments, which
    // lie after the S input entries: with S 2, L 5 and range 2..3, entries 8 through 17, each
    // times the scale.
    for (int e = s_count + (range.first - 1) * length + 1; e <= s_count + range.last * length; ++e)
      line[static_cast<size_t>(e)] = value * scale;
  }
  for (int d = 1; d <= stored_channels; ++d) {
    double outflow = 0.0;
    double share = 0.0;
    // The first outflow stands for the line's.
    if (!reader.ReadDouble(outflow)) RaiseStateError(unreadable, reader);
    // The remaining stored outflows are read only to move past them.
    for (int j = 2; j <= stored_subintervals; ++j)
      if (double other = 0.0; !reader.ReadDouble(other)) RaiseStateError(unreadable, reader);
    ReadLabel(reader, OutflowLabel(rows.label, rows.number, d, stored_subintervals), unreadable);
    if (!reader.ReadDouble(share)) RaiseStateError(unreadable, reader);
    ReadLabel(reader, ShareLabel(rows.label, rows.number, d), unreadable);
    const sub_channel_range range = MappedSubChannels(d, channels, stored_channels);
    // Each mapped current sub-channel gets the scaled first outflow in all of its S sub-intervals.
    for (int k = range.first; k <= range.last; ++k)
      for (int j = 1; j <= s_count; ++j) row.Outflow(k, j) = outflow * scale;
  }
}

void routingclass::ReadKeptValues(state_file_reader& reader) {
  ForEachNumberedRow(rows_, [&](channel_row& row, const char* rows, int number) {
    const stored_sizes& sizes = stored_sizes_[static_cast<size_t>(&row - rows_.data())];
    // The checks use the sizes of the channel that wrote the block, as ReadPosition recorded them,
    // since those fixed how many sub-channel lines were written and how long their segments are.
    const int length = sizes.max_delay + sizes.subintervals;
    for (int k = 1; k <= sizes.sub_channels; ++k) {
      const std::string label = DelayStateLabel(outlet_code_, rows, number, k);
      const std::string what = "error reading the delay end and compensation volume of sub-channel " +
                               std::to_string(k) + " of " + ChannelName(row);
      // The segment of sub-channel k ends after its delay, 0 to the
      // longest, and the step's sub-intervals.
      const int first_end = (k - 1) * length + sizes.subintervals;
      int end = 0;
      double compensation = 0.0;
      if (!reader.ReadInt(end) || !reader.ReadDouble(compensation))
        RaiseStateError(what + ": no segment end and volume", reader);
      // With S 2 and max delay 3 (length 5), sub-channel 1 accepts ends 2 to 5 and sub-channel 2
      // accepts ends 7 to 10.
      if (end < first_end || end > k * length)
        RaiseStateError(what + ": the segment end " + std::to_string(end) + " lies outside " +
                            std::to_string(first_end) + " to " + std::to_string(k * length),
                        reader);
      ReadLabel(reader, label, what);
      // A resampled row still reads and checks its lines but keeps the values its set-up gave.
      if (sizes.resampled) continue;
      row.segment_end[static_cast<size_t>(k)] = end;
      row.compensation[static_cast<size_t>(k)] = compensation;
    }
  });
  for (const channel_row& row : rows_) {
    if (row.kind != channel_kind::inflow || row.mode != inflow_mode::internal) continue;
    const std::string label = DeliveredLabel(outlet_code_, row.inflow_number);
    const std::string what = "error reading the discharge delivered to inflow ZL " +
                             std::to_string(row.inflow_number) + " of the outlet of subbasin " +
                             std::to_string(outlet_code_) + " in the last step";
    double discharge = 0.0;
    // A negative delivered discharge is refused like an unreadable one.
    if (!reader.ReadDouble(discharge) || discharge < 0.0)
      RaiseStateError(what + ": no discharge of 0 or more", reader);
    ReadLabel(reader, label, what);
    // Written straight into the step array at the inflow's position, the same place
    // WriteKeptValues took it from.
    context_.flows->step[static_cast<size_t>(row.position)] = discharge;
  }
  for (int j = 1; j <= ReservoirCount(); ++j) {
    const std::string label = LevelLabel(outlet_code_, j);
    const std::string what = "error reading the level of reservoir " + std::to_string(j) +
                             " of the outlet of subbasin " + std::to_string(outlet_code_);
    double level = 0.0;
    // Every level is read and its label checked, a lake's too, so the reader stays in step with
    // the lines that follow.
    if (!reader.ReadDouble(level)) RaiseStateError(what + ": no level", reader);
    ReadLabel(reader, label, what);
    // A lake's level is that of its volume in its level-volume table.
    if (!Reservoir(j).IsLake()) Reservoir(j).level = level;
  }
}

}  // namespace velmo
