#pragma once

#include "report/update_record.h"

// The command line's exit statuses, one for each way an update can end
// (ExitStatusFor maps a record's end to them).
enum CliExit {
  kCompleted = 0,
  kUsage = 1,
  kBadInput = 2,
  kNoConnection = 3,
  kTransferFailed = 4,
  kAborted = 5,
  kDeclined = 6,
  kSomeFailed = 7,        // a fleet whose devices did not all complete
  kInternalFailure = 70,  // the program itself failed (no memory left)
};
