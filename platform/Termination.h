#pragma once
// An orderly end on SIGTERM, SIGINT and SIGHUP (a logout, a desktop's "kill", Ctrl+C): the
// handler only sets a flag; the export and the event loop look at it and end the program on
// the main thread, so that what it wrote into temporary folders is removed first. A second
// of those signals ends the process at once, the default way.
void InstallTerminationHandlers();
// One of those signals has arrived since InstallTerminationHandlers. Safe on any thread.
bool TerminationRequested();
// Sets the same flag as those signals do: the way out through exit() asks the export to stop
// as a signal would. Safe on any thread.
void RequestTermination();
