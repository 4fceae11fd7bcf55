#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/update_dlg.h"

// The update history: one JSON line per update that passed its input
// checks, from any front end, in $XDG_STATE_HOME/kdxupdt/history.jsonl
// (default ~/.local/state/kdxupdt/history.jsonl). The technician's answer to
// "which firmware did that device get, and when?".

// The end's name in reports: completed, declined, bad input, no connection,
// transfer failed, aborted.
const char* EndName(UpdateEnd end);

std::string HistoryPath();

// Appends the dialog's last update in one write, so that parallel runs
// never interleave; false when it could not be written (which changes
// nothing else).
bool RecordInHistory(const CUpdateDlg& dlg, const char* frontEnd, const std::string& sha256);

// The last `count` lines of the history (all when 0), oldest first.
std::vector<std::string> ReadHistory(size_t count);
