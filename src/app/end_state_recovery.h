// A state set whose renames a kill cut short (its journal left in the folder,
// framework/end_state.h) is completed before another run writes into that
// folder or reads a state from it.
#pragma once

#include <string>

namespace velmo {

class MessageStream;

// Completes the journal of the output folder `output_folder` (prefixed to the
// journal's name as to every output; none: the working directory), whose
// lock this run holds, and then that of the input folder `input_folder` when
// it is another folder: a WARNING names the folder and the files completed.
// A journal that cannot be read whole or completed ends the run (FATAL, code
// 71); so does one in the input folder that a live run keeps (code 75): that
// run puts its set in place itself.
void CompleteStateOfRunBefore(MessageStream* messages, const std::string* output_folder,
                              const std::string* input_folder);

}  // namespace velmo
