// SIGTERM and SIGINT while the records go out: a record being written is
// finished first, so that what the reader has ends in a whole record; at
// any other moment the signal ends the process at once. Either way the
// process ends by the signal, as its caller expects of it.
#ifndef SYSQUERY_INVENTORY_STOP_SIGNALS_H
#define SYSQUERY_INVENTORY_STOP_SIGNALS_H

// Takes the two signals, except one that the caller set to be ignored.
void defer_stop_signals();

// Around the writes of one record (by one thread).
void begin_record();
// Ends the process by a signal that came during the record.
void end_record();

#endif
