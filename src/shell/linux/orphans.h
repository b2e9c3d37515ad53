// What a warded child started, once both its wardens are gone. The program is the last child
// subreaper of what it starts, so that such processes come to it rather than to init; each
// warded child's environment carries a mark of this run, which what it starts inherits. The
// marked processes handed to the program are ended and reaped, and so are the wardens handed to
// it once they have ended. What else is handed to it (a program a link's handler left running)
// is left alone.
#pragma once

#include <string>

namespace tavrin {

// Makes this process the subreaper of all it starts from now on; false when the system refused.
// Idempotent.
bool keep_orphans();
// This process keeps orphans: a second warden is its child.
bool keeping_orphans();

// "TAVRIN_WARDED=<this run's token>", the entry a warded child's environment gets.
const std::string& warded_mark();

// A warded child just started: should both its wardens go before they reap it, it is reaped
// here.
void note_warded_child(pid_t pid);

// Ends (SIGKILL) and reaps each marked process handed to this process, over and over, until
// none is left (what one of them started comes once it has ended); reaps the wardens handed to
// it that have ended. Nothing when this process keeps no orphans.
void end_orphans();

}  // namespace tavrin
