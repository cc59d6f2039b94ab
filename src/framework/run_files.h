// What the framework keeps of the files of one run: its end state, written as
// one set (end_state.h), and its working copy of the control file while the
// run is built. The model application owns it and hands it to every object
// through the message stream (MessageStream::RunFiles), which all of them
// hold; outside a run there is none, and files are written and opened under
// their own names.
#pragma once

#include <string>

#include "framework/end_state.h"

namespace velmo {

class MessageStream;

class run_files {
 public:
  end_state_set end_state;

  // The working copy of the control file: while the run is built it lies
  // under a name of this process (`own`) and is read there, whatever
  // another run of the same control file does to `shown`, the name the
  // messages give it.
  void KeepControlCopy(const std::string& shown, const std::string& own);
  // The file to open for the control file named `name`.
  const std::string& ControlFileToOpen(const std::string& name) const;
  // Once the run is built (or has failed to be): the copy takes its shown
  // name, where the user finds the copy this run read; with `output_folder`
  // (the run's output folder prefix, empty for none) that is not the control
  // file's own folder, a copy of it goes there too. False when the copy
  // cannot take its name (errno set).
  bool PutControlCopyInPlace(const std::string& output_folder);

 private:
  std::string control_shown_;
  std::string control_own_;
};

// The file to open for the control file `name`: the run's own working copy
// when it is that copy's shown name.
const std::string& ControlFileToOpen(const MessageStream* messages, const std::string& name);

}  // namespace velmo
