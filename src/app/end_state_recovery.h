// A state set whose renames a kill cut short (its journal left in the folder,
// framework/end_state.h) is completed before another run writes into that
// folder or reads a state from it.
#pragma once

#include <string>
#include <vector>

#include "framework/end_state.h"

namespace velmo {

class MessageStream;

// Completes the journal of the output folder `output_folder` (prefixed to the
// journal's name as to every output; none: the working directory), whose
// lock this run holds, and then that of the input folder `input_folder` when
// it is another folder, under the lock of that folder: a WARNING names the
// folder and the files completed. The run's files (run_files.h) keep each
// completion, and the input folder's lock, until the run is built and its
// own files are known: a journal whose files are not those of the state of
// a run's end is then undone. A journal that cannot be read whole or
// completed, or one that would rename a file of `kept`, ends the run (FATAL,
// code 71); so does one in the input folder that a live run keeps, or whose
// lock cannot be had (code 75); a folder whose completed names cannot be
// flushed ends it with 16. From then on the folder of a state file the run
// writes outside its output folder is locked too, when the run notes that
// file.
void CompleteStateOfRunBefore(MessageStream* messages, const std::string* output_folder,
                              const std::string* input_folder, const std::vector<file_identity>& kept);

// Whether the journal of a state set being put in place stays in `folder`
// (prefixed as above) after the moments that a run needs to complete it.
bool JournalStaysIn(const std::string* folder);

// Removes what runs that have ended left in the output folder `output_folder`,
// whose lock this run holds (temporaries "*.velmo-new", "*.velmo-setup",
// and "*.velmo-old" when no journal is under way), and the working copies
// "<control>.intern.<pid>" of the control file `control_file` whose
// processes have ended and whose locks can be had (a live run holds its
// copy's); an INFO entry names them.
void RemoveLeftoversOfEndedRuns(MessageStream* messages, const std::string* output_folder,
                                const std::string& control_file);

}  // namespace velmo
