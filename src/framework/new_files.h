// Files that the run creates, never written through a link. A folder that
// others may write to (a group folder, an ensemble's, one of mode 1777) can
// hold a symbolic link under the name of a file the run writes; written
// through, it would overwrite the file it leads to. The run's own
// temporaries are created anew (what stands under their names is removed
// first); the outputs written in place replace a link that leads to a file
// or to nothing, and write a FIFO or a device (also through a link:
// -diagfile:/dev/stdout) as a stream, as before.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace velmo {

// Removes what stands under `path` (not a folder) and creates the file anew,
// open for writing, with O_CREAT|O_EXCL|O_NOFOLLOW; -1 with errno when it
// cannot be created.
int CreateAnew(const std::string& path, mode_t mode = 0644);

// Opens the output `path` for writing (`append`: for appending), replacing a
// symbolic link under its name unless the link leads to a FIFO or a device;
// -1 with errno when it cannot be opened.
int OpenOutput(const std::string& path, bool append);
// The same as a stream, with an fopen mode ("w", "wb", "a", "a+"); null with
// errno when it cannot be opened.
std::FILE* OpenOutputFile(const std::string& path, const char* mode);
// Removes a symbolic link under `path` unless it leads to a FIFO or a device,
// so that a writer that opens the name itself (the netCDF library) creates
// the file.
void ReplaceLinkUnder(const std::string& path);

}  // namespace velmo
