// Routing: every incoming file set aside, deleted as a duplicate, or moved to its destination.
#pragma once

#include "run/run_state.h"

namespace dw {

// The descriptors routing opens at once beyond the pass's open outputs: in rename mode a file
// claimed or read again and a directory flushed; in copy mode a copy's source, its temporary
// and the directory its file system is flushed through. A pass that cannot have them stops
// before anything moves.
int routingDescriptors(const RunState& state);
// Puts back under their names the files a killed pass had set aside in incoming for deleting
// (never deleted unread), one line each, before the incoming directory is searched.
void putBackClaimedFiles(RunState& state);

// Handles every catalogue line in order, setting each record's action flag; records whose move
// failed or was refused, or whose file changed or vanished, are marked in keepOutOfHistory and
// keep a blank flag (their files stay in incoming). `routedRecords` counts the records reached.
// Every move is on disk when it returns; a flush that fails stops the run before the history
// records it. A stop while routing, once a file has moved or been deleted, is held in
// `state.routingStop` (its line not yet shown) and every file not handled is marked in
// keepOutOfHistory, so the history can still record what moved; with nothing done, the stop
// goes on at once.
void routeIncomingFiles(RunState& state);

}  // namespace dw
