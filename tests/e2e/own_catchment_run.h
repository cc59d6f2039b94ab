// The small catchment of the walkthrough (examples/own_catchment): a brook
// of three subbasins with daily station records, copied with its folders
// grids/, meteo/ and gauge/ into a fresh directory and run there.
#pragma once

#include <filesystem>
#include <string>

#include "e2e/control_run.h"

namespace velmo::test {

inline constexpr const char* kOwnCatchmentFolder = "examples/own_catchment";
inline constexpr const char* kOwnCatchmentControl = "brook.ctl";

// Copies the brook's own files (its control file and input folders, not what
// a run of it in the sources left there) into `to`.
inline void CopyOwnCatchment(const std::filesystem::path& to) {
  const std::filesystem::path brook = std::filesystem::path(VELMO_SOURCE_DIR) / kOwnCatchmentFolder;
  std::filesystem::copy_file(brook / kOwnCatchmentControl, to / kOwnCatchmentControl);
  for (const char* folder : {"grids", "meteo", "gauge"}) {
    std::filesystem::create_directories(to / folder);
    for (const auto& entry : std::filesystem::directory_iterator(brook / folder))
      if (entry.path().filename().string().find(".intern") == std::string::npos)
        std::filesystem::copy_file(entry.path(), to / folder / entry.path().filename());
  }
}

// The brook in a directory of its own, run on brook.ctl.
struct OwnCatchmentRun : ControlRun {
  OwnCatchmentRun() : ControlRun(kOwnCatchmentControl) { CopyOwnCatchment(dir.path()); }
};

}  // namespace velmo::test
