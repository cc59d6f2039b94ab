// Files that the run creates, never written through a link. A folder that
// others may write to (a group folder, an ensemble's, one of mode 1777) can
// hold a symbolic link, a FIFO or another file under the name of a file the
// run writes, and may swap one for another at any moment: a name is opened
// once, what was opened is checked (fstat) and written through its
// descriptor, never looked up by its name again.
//
// Names the run forms itself in its folders (its temporaries, tables,
// grids, logs) are the run's: what another user planted under them is
// replaced. A name the user gives on the command line (-diagfile:) is the
// user's: it is written as named, through a link, to a FIFO or a device
// alike.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <streambuf>
#include <string>

namespace velmo {

class MessageStream;

// Creates `path` anew, open for writing (`read_too`: and reading), with
// O_CREAT|O_EXCL|O_NOFOLLOW: what stands under its name (not a folder) is
// removed first. -1 with errno when it cannot be created.
int CreateAnew(const std::string& path, mode_t mode = 0644, bool read_too = false);
// The same for `name` (one component) in the folder open as `folder`.
int CreateAnewAt(int folder, const std::string& name, mode_t mode = 0644, bool read_too = false);

// Whether the name `path`, not followed through a link, still holds the
// file open as `fd` (another file may have been put under it since).
bool NameHolds(const std::string& path, int fd);

// Writes the whole of `data` to `fd`; false with errno when it cannot.
bool WriteAll(int fd, const char* data, std::size_t size);

// Opens the output `path`, a name the run forms, for writing (`append`: for
// appending, else it is emptied). A regular file is written in place; a
// symbolic link is replaced unless it is the run's user's and leads to a
// FIFO or a device, which is written as a stream, and so is a FIFO or a
// device of the run's user; another user's FIFO or device is replaced. A
// FIFO that no process reads yet is waited for, as long as no stop signal
// comes: then, with `messages`, the run is ended (an ERROR entry, 128 + the
// signal's number thrown), without, -1 with errno EINTR. -1 with errno when
// it cannot be opened.
int OpenOutput(const std::string& path, bool append, MessageStream* messages = nullptr);
// The same as a stream, with an fopen mode ("w", "wb", "a", "a+"); null with
// errno when it cannot be opened.
std::FILE* OpenOutputFile(const std::string& path, const char* mode, MessageStream* messages = nullptr);
// Opens `path`, named by the user, for appending as named: through a
// symbolic link, a FIFO or a device alike (a FIFO is waited for as above).
int OpenNamedByUser(const std::string& path, MessageStream* messages = nullptr);
// Whether OpenOutput writes `path` as a stream: a FIFO or a device of the
// run's user, or a link of the run's user to one.
bool WrittenAsStream(const std::string& path);
// Removes a symbolic link under `path` unless OpenOutput would write through
// it, so that a writer that opens the name itself (the netCDF library)
// creates the file.
void ReplaceLinkUnder(const std::string& path);

// The user `uid` as messages name it: "nobody (uid 65534)".
std::string UserText(uid_t uid);

// A stream buffer that writes through a descriptor it owns (the file that
// was opened and checked, not a name opened again).
class descriptor_buffer : public std::streambuf {
 public:
  descriptor_buffer() { setp(buffer_, buffer_ + sizeof buffer_); }
  ~descriptor_buffer() override { Close(); }
  descriptor_buffer(const descriptor_buffer&) = delete;
  descriptor_buffer& operator=(const descriptor_buffer&) = delete;

  // Takes `fd` over (a descriptor held before is closed).
  void Attach(int fd);
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Writes what is buffered and closes the descriptor; false when either
  // fails.
  bool Close();

 protected:
  int_type overflow(int_type c) override;
  int sync() override;
  // Only the position (tellp): what is buffered is written first.
  pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which) override;

 private:
  bool Drain();
  int fd_ = -1;
  char buffer_[8192];
};

}  // namespace velmo
