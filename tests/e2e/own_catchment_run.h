// The small catchment of the walkthrough (tests/data/own_catchment): a brook
// of three subbasins with daily station records, copied with its folders
// grids/, meteo/ and gauge/ into a fresh directory and run there.
#pragma once

#include <filesystem>
#include <string>

#include "e2e/control_run.h"

namespace velmo::test {

inline constexpr const char* kOwnCatchmentFolder = "own_catchment";
inline constexpr const char* kOwnCatchmentControl = "brook.ctl";

// Copies tests/data/<folder> with its sub-folders into `to`.
inline void CopyTestTree(const std::string& folder, const std::filesystem::path& to) {
  std::filesystem::copy(std::filesystem::path(VELMO_TEST_DATA) / folder, to,
                        std::filesystem::copy_options::recursive);
}

// The brook in a directory of its own, run on brook.ctl.
struct OwnCatchmentRun : ControlRun {
  OwnCatchmentRun() : ControlRun(kOwnCatchmentControl) { CopyTestTree(kOwnCatchmentFolder, dir.path()); }
};

}  // namespace velmo::test
