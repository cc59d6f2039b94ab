// What the framework keeps of the files of one run: its end state, written as
// one set (end_state.h). The model application owns it and hands it to every
// object through the message stream (MessageStream::RunFiles), which all of
// them hold; outside a run there is none and files are written directly.
#pragma once

#include "framework/end_state.h"

namespace velmo {

class run_files {
 public:
  end_state_set end_state;
};

}  // namespace velmo
