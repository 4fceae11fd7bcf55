#include "report/update_record.h"

namespace {

struct Named {
  UpdateEnd end;
  const char* name;
  int exit;
};

constexpr Named kEnds[] = {
    {UpdateEnd::Completed, "completed", 0},
    {UpdateEnd::BadInput, "bad input", 2},
    {UpdateEnd::NoConnection, "no connection", 3},
    {UpdateEnd::Failed, "failed", 4},
    {UpdateEnd::Aborted, "aborted", 5},
    {UpdateEnd::Declined, "declined", 6},
    {UpdateEnd::Interrupted, "interrupted", 130},
    {UpdateEnd::NotAttempted, "not attempted", 7},
    {UpdateEnd::Skipped, "skipped", 0},
};

}  // namespace

const char* EndName(UpdateEnd end) {
  for (const Named& n : kEnds) {
    if (n.end == end) return n.name;
  }
  return "bad input";  // None: nothing ran, nothing passed the checks
}

UpdateEnd EndFromName(const std::string& name) {
  for (const Named& n : kEnds) {
    if (name == n.name) return n.end;
  }
  return UpdateEnd::None;
}

const char* PhaseName(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::Connect:
      return "connect";
    case UpdatePhase::Handshake:
      return "handshake";
    case UpdatePhase::Transfer:
      return "transfer";
    case UpdatePhase::Write:
      return "write";
  }
  return "connect";
}

int ExitStatusFor(UpdateEnd end, int signal) {
  if (end == UpdateEnd::Interrupted && signal > 0) return 128 + signal;
  for (const Named& n : kEnds) {
    if (n.end == end) return n.exit;
  }
  return 2;
}
