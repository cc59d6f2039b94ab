// The state grids of a warm start: which file of the run before a state grid
// is read from, and the values it may hold.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "framework/diagnostics.h"
#include "framework/gridio.h"
#include "framework/modelobject.h"
#include "framework/netcdfgrid.h"
#include "framework/run_files.h"

namespace velmo {
namespace {

// Files of `folder` (empty: the working directory) whose names begin with
// `stem`, sorted; not the tables this run is creating.
std::vector<std::string> FilesBeginningWith(const std::string& folder, const std::string& stem) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code error;
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), error), end;
       !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(stem) && !name.ends_with(kSetUpSuffix)) found.push_back(name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Most files of the folder an entry names.
constexpr std::size_t kFilesNamed = 8;

}  // namespace

std::string modelobject::StateGridFile(const std::string& file, const std::string& grid_name,
                                       const std::string& read_by, bool stack) {
  namespace fs = std::filesystem;
  // A netCDF grid named "file<variable>record" names its own record.
  const size_t variable = file.find('<', 1);
  std::string path = variable == std::string::npos ? file : file.substr(0, variable);
  PrefixPath(InitialStateDirectory.get(), path);
  std::error_code error;
  const bool plain = fs::is_regular_file(path, error);
  if (variable != std::string::npos) {
    if (plain) return file;
  } else {
    // A run with WriteNetcdfGrids = 1 writes the grid as "<file>.nc". Of
    // both forms the warm start takes the one written last, that of the run
    // before (the other is left from an earlier run that wrote the other
    // form into the folder); at the same time the form this run writes.
    const std::string netcdf_path = AddNcExtension(path);
    const bool netcdf = fs::is_regular_file(netcdf_path, error);
    if (plain && !netcdf) return file;
    if (netcdf) {
      bool take_netcdf = true;
      if (plain) {
        const fs::file_time_type plain_time = fs::last_write_time(path, error);
        const fs::file_time_type netcdf_time = fs::last_write_time(netcdf_path, error);
        take_netcdf = netcdf_time > plain_time || (netcdf_time == plain_time && WriteNetcdfGrids);
        if (messages)
          *messages << "INFO: " << name << ": the state grid " << grid_name << " is there as " << path
                    << " and as " << netcdf_path << ": the warm start reads "
                    << (take_netcdf ? netcdf_path : path) << ", the one written last"
                    << "[end-entry]";
      }
      if (take_netcdf) {
        const std::string netcdf_file = AddNcExtension(file);
        if (stack) return netcdf_file;
        // A grid written every step is a series: the run before ended with
        // its last record.
        if (!netcdf_reader) netcdf_reader = std::make_unique<NetcdfGridReader>(messages);
        std::vector<double> values;
        std::string record_path = netcdf_path;
        netcdf_record_info info;
        netcdf_reader->ReadRecord(values, record_path, info, 0);
        if (info.record_count <= 1) return netcdf_file;
        return netcdf_file + "<" + VarNameFromPath(file) + ">" + std::to_string(info.record_count - 1);
      }
      return file;
    }
  }
  if (messages) {
    const fs::path shown(path);
    const std::string folder = shown.has_parent_path() ? shown.parent_path().string() : std::string();
    const std::string file_name = shown.filename().string();
    const std::string stem = file_name.substr(0, file_name.find('.'));
    std::vector<std::string> found = FilesBeginningWith(folder, stem);
    const std::size_t more = found.size() > kFilesNamed ? found.size() - kFilesNamed : 0;
    found.resize(std::min(found.size(), kFilesNamed));
    if (more > 0) found.push_back(std::to_string(more) + " more");
    const std::string where = folder.empty() ? "the working directory" : "the folder " + folder;
    *messages << "FATAL: the warm start (" << read_by << ") needs the state grid " << grid_name << " from "
              << path;
    if (variable == std::string::npos) *messages << " or, written as netCDF, " << AddNcExtension(path);
    *messages << ", which is not there: ";
    if (found.empty()) {
      *messages << where << " holds no file whose name begins with " << stem;
    } else {
      *messages << "of the files whose names begin with " << stem << ", " << where << " holds "
                << ListOfFiles(found);
    }
    *messages << "; the run before writes the state grid at its end, into its output folder, when its write "
                 "code is 3 (a dated write code writes it only when a dated grid falls on its last step); "
                 "InitialStateDirectory names the folder a warm start reads from"
              << "[end-entry]";
  }
  throw ErrorCode{kGridOpenErrorCode};
}

void modelobject::RefuseStateValue(const std::string& file, int r, int c, double value,
                                   const std::string& what) const {
  if (messages) {
    *messages << "FATAL: " << name << ": the state grid " << file << " holds ";
    if (value == nodata_value) {
      *messages << "no value (nodata)";
    } else {
      // The shortest form that reads back as the value: -9998.9999 is no
      // nodata.
      char text[32];
      *messages << std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
    }
    *messages << " at row " << r << ", column " << c << what << "[end-entry]";
  }
  throw ErrorCode{kGridReadErrorCode};
}

void modelobject::CheckStateGrid(const std::string& file, double** grid, state_grid_kind kind,
                                 const std::function<bool(int, int)>& computed) const {
  // The state of the run before lies on the domain's raster, as that run
  // wrote it.
  if (last_read_raster.differs) {
    if (messages)
      *messages
          << "FATAL: " << name << ": the state grid " << file
          << " lies on another raster than the model domain's: " << RasterText(last_read_raster.file)
          << "; a warm start takes the state grids as the run before wrote them, on the domain's raster "
             "(resampled, a store would hold other water)"
          << "[end-entry]";
    throw ErrorCode{kGridReadErrorCode};
  }
  std::ostringstream largest_store;
  largest_store << ", more than any store of a cell (at most " << kLargestStateValue << " mm)";
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) {
      const double value = grid[r][c];
      if (value == nodata_value) {
        // A hole would be taken as a store of -9999 mm.
        if (computed && computed(r, c)) RefuseStateValue(file, r, c, value, ", a cell the module computes");
        continue;
      }
      if (!std::isfinite(value)) RefuseStateValue(file, r, c, value, ", which is no number");
      const bool bounded = kind == state_grid_kind::kStore || kind == state_grid_kind::kBounded ||
                           kind == state_grid_kind::kDays;
      if (bounded && std::fabs(value) > kLargestStateValue)
        RefuseStateValue(file, r, c, value, largest_store.str());
      if (kind == state_grid_kind::kStore && value < -kStoreRounding)
        RefuseStateValue(file, r, c, value, ", below 0, which no store of a cell can hold");
      if (kind == state_grid_kind::kDays && value < 0.0)
        RefuseStateValue(file, r, c, value, ", below 0, which no count of days can be");
      if (kind == state_grid_kind::kShare && !(value >= -kShareRounding && value <= 1.0 + kShareRounding))
        RefuseStateValue(file, r, c, value,
                         ", outside 0 to 1, the range of a share of what the cell can hold");
      if (kind == state_grid_kind::kMarker && value != 0.0 && value != 1.0)
        RefuseStateValue(file, r, c, value, ", neither 0 nor 1, the two values of a marker");
    }
}

}  // namespace velmo
