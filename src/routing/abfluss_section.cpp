// Reading "[routing_model]" after its head into routing_parameters, checked as it is read.
#include <sstream>

#include "framework/diagnostics.h"
#include "framework/texthelpers.h"
#include "routing/abfluss.h"
#include "setup/section_reader.h"

namespace velmo {

// Reads the section in the order its lines stand: the w-q settings, the statistics name, the
// observed-discharge file, the count and pairs of column descriptors, the efficiency offset and
// then the routing descriptions. Each failure ends the run by throwing an ErrorCode, so nothing
// after a bad line is read.
void abflussmodellklasse::ReadSection(section_reader& in) {
  routing_parameters& p = parameters_;
  std::string line;

  // Line 3: qmin, qmax, n, S.
  in.Line(line);
  std::istringstream values(line);
  std::string tokens[4];
  // All four tokens must be read and parsed, and the chain stops at the first that fails. Tokens
  // after the fourth are ignored, because the stream is read only four times.
  const bool complete = (values >> tokens[0] >> tokens[1] >> tokens[2] >> tokens[3]) &&
                        ParseNumber(tokens[0], p.wq.qmin) && ParseNumber(tokens[1], p.wq.qmax) &&
                        ParseNumber(tokens[2], p.wq.intervals) && ParseNumber(tokens[3], p.wq.subintervals);
  // ValidWqSettings checks the ranges the message lists, for example qmin 0.01, qmax 500, 10
  // intervals and 2 sub-intervals when both limits allow them.
  if (!complete || !ValidWqSettings(p.wq)) {
    *messages
        << "FATAL: values for min/max specific discharge and/or discharge and time interval splitting   \n"
           "not found in control file"
        << "\n(qmin > 0, qmax >= qmin, 1 <= intervals <= " << kMaxWqIntervals
        << ", 1 <= sub-intervals <= " << kMaxSubintervals << "; line read: " << line << ")"
        << "[end-entry]";
    throw ErrorCode{kControlFileErrorCode};
  }

  p.statistics = in.Statistics("name of the Qstatfiles for ");
  p.observed_file = in.Word("name of spec.discharge files for ");
  const std::string count_prompt = "number column descriptors for ";
  // A count of 0 is allowed: no pairs are read and no rest of line is skipped.
  const int count = in.Integer(count_prompt);
  if (count < 0) RaiseControlFileError(count_prompt + section_buffer, name);
  // Each descriptor must name a subbasin, so the count may not exceed the number of subbasins.
  if (count > zone_count) {
    *messages << "FATAL: too much column descriptors (" << count
              << ") in routing model (more than sub basins: " << zone_count << ")"
              << "[end-entry]";
    throw ErrorCode{kControlFileErrorCode};
  }
  ReadColumnDescriptors(in, count);
  // The offset line comes after the descriptors, so ReadColumnDescriptors must have used up their
  // line first.
  p.efficiency_offset = in.Integer("Zeitoffset fuer Beginn der R-square-Berechnung fuer ");
  ReadDescriptions(in);
}

// Pairs of subbasin code and column, read value by value.
void abflussmodellklasse::ReadColumnDescriptors(section_reader& in, int count) {
  // Pairs are read token by token, so they may run over several lines.
  std::string token;
  for (int i = 0; i < count; ++i) {
    column_descriptor descriptor;
    // A code that ZoneIndex maps to 0 names no subbasin and is refused.
    if (!in.Token(token) || !ParseNumber(token, descriptor.code) || ZoneIndex(descriptor.code) == 0) {
      *messages << "FATAL: error reading a subbasin index for column indexing in routing model"
                << " (read: \"" << token << "\", which is no subbasin code)"
                << "[end-entry]";
      throw ErrorCode{kControlFileErrorCode};
    }
    if (!in.Token(token) || !ParseNumber(token, descriptor.column)) {
      *messages << "FATAL: error reading a column number for column indexing in routing model"
                << " (read: \"" << token << "\" for subbasin " << descriptor.code << ")"
                << "[end-entry]";
      throw ErrorCode{kControlFileErrorCode};
    }
    parameters_.columns.push_back(descriptor);
    // A repeated subbasin code keeps both pairs in parameters_.columns, but the column map holds
    // only the last column for that zone.
    column_map_[static_cast<size_t>(ZoneIndex(descriptor.code))] = descriptor.column;
  }
  std::string rest;
  // The rest of the last pair's line is dropped, so the next read starts on the offset line.
  if (count > 0) in.Line(rest);
}

// The description lines after the offset line, blank lines passed over, up
// to the first line that holds none of the keywords. A description is a line
// with "TG" and the keyword lines after it without "TG", joined with a blank.
// A description line later in the section would be lost, so it is refused.
// Each description is parsed, and the inflows of all are checked.
void abflussmodellklasse::ReadDescriptions(section_reader& in) {
  std::vector<std::string> texts;
  std::string line;
  // At least one line must follow the offset line, or the run stops with code 38.
  if (!in.Line(line)) {
    *messages << "FATAL: error reading a routing description from control file! (eof reached)."
              << "[end-entry]";
    throw ErrorCode{kDescriptionReadCode};
  }
  // The end of the file ends the descriptions as a line of no keyword does.
  bool more = true;
  // The first pass uses the line read above and each later pass reads the next line. At the end of
  // the file `more` becomes false, which ends the loop.
  for (; more; more = in.Line(line)) {
    if (IsBlankLine(line)) continue;
    // On the first line without a keyword, `line` keeps that line for the check below.
    if (!IsDescriptionLine(line)) break;
    // Keywords are counted on every description line, continuation lines included.
    parameters_.totals += CountKeywords(line);
    // A line with the outlet keyword starts a new description. Lines without it are added to the
    // last description started.
    if (FindKeyword(line, kOutletKeyword) != std::string::npos) {
      texts.push_back(line);
    } else if (texts.empty()) {
      // It would belong to no outlet.
      *messages << "FATAL: routing description line without a \"TG\" line before it in " << section_buffer
                << ":\n"
                << line << "[end-entry]";
      throw ErrorCode{kDescriptionReadCode};
    } else {
      texts.back() += " " + line;
    }
  }
  const std::string end = line;
  // The check runs only when the loop stopped on a line that is not a section header. If a later
  // line that IsDescriptionLine accepts is found, the run stops with code 38.
  if (more && !IsSectionHeader(end) && in.LaterLine(IsDescriptionLine, line)) {
    *messages << "FATAL: the routing descriptions of " << section_buffer << " end at the line\n"
              << end << "\nbut the description line\n"
              << line << "\nfollows it (between descriptions only blank lines may stand)"
              << "[end-entry]";
    throw ErrorCode{kDescriptionReadCode};
  }

  // A part_error from parsing or from CheckInflows ends the run with its own code, for example 300
  // to 303 for inflows.
  try {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      try {
        parameters_.descriptions.push_back(ParseRoutingDescription(texts[i]));
      } catch (const description_error& error) {
        *messages << "FATAL: error reading routing description " << i + 1 << " of " << section_buffer << ": "
                  << (error.message.empty() ? error.what + " not found" : error.message) << " in:\n"
                  << texts[i] << "[end-entry]";
        // Descriptions are numbered from 1 in messages, so the third text is reported as
        // description 3.
        throw ErrorCode{kDescriptionReadCode};
      }
      // Warnings are logged and parsing goes on.
      for (const std::string& warning : parameters_.descriptions.back().warnings)
        *messages << "WARNING: routing description " << i + 1 << " of " << section_buffer << ": " << warning
                  << ":\n"
                  << texts[i] << "[end-entry]";
    }
    // Inflows are checked only after every description is parsed, so an inflow may refer to a
    // description that comes later.
    CheckInflows(parameters_.descriptions, parameters_.totals.inflows, name);
  } catch (const part_error& error) {
    *messages << "FATAL: " << error.message << "[end-entry]";
    throw ErrorCode{error.code};
  }
}

// The joins count among the tributaries that flow in at the start but are not routing channels.
// For example, summed 2, tributaries 3 and joins 1 give 6 tributaries in total, 3 flowing in at
// the start and 5 channels.
void abflussmodellklasse::LogCounts() const {
  const keyword_counts& t = parameters_.totals;
  *messages << "number inbetween areas (routings)    : " << t.outlets << "[end-entry]";
  *messages << "number tributaries  total      (OL)  : " << t.summed + t.tributaries + t.joins
            << "[end-entry]";
  *messages << " - flowing into another at the end   : " << t.tributaries << "[end-entry]";
  *messages << " - flowing into another at the start : " << t.summed + t.joins << "[end-entry]";
  *messages << "so the total of routingchannels is   : " << t.summed + t.tributaries << "[end-entry]";
  *messages << "number of inflows              (ZL)  : " << t.inflows << "[end-entry]";
  *messages << "number of abstractions         (AL)  : " << t.abstractions << "[end-entry]";
  *messages << "number reservoirs              (SP)  : " << t.reservoirs << "[end-entry]";
}

}  // namespace velmo
