#include "script/script_job.h"

namespace romwell {

const char* outcome_word(Outcome outcome) {
  switch (outcome) {
    case Outcome::Completed:
      return "completed";
    case Outcome::Stopped:
      return "stopped";
    case Outcome::UploadFailed:
      return "upload failed";
    case Outcome::NoUnit:
      return "no unit";
    case Outcome::Interrupted:
      return "interrupted";
    case Outcome::PreflightFailed:
      return "preflight failed";
    case Outcome::NoIdentity:
      return "no identity";
  }
  return "stopped";
}

std::optional<Outcome> outcome_named(std::string_view word) {
  for (const Outcome o : {Outcome::Completed, Outcome::Stopped, Outcome::UploadFailed,
                          Outcome::NoUnit, Outcome::Interrupted, Outcome::PreflightFailed,
                          Outcome::NoIdentity}) {
    if (word == outcome_word(o)) return o;
  }
  return std::nullopt;
}

int exit_status(Outcome outcome) {
  switch (outcome) {
    case Outcome::Completed:
      return 0;
    case Outcome::NoUnit:
      return 2;
    case Outcome::Stopped:
    case Outcome::UploadFailed:
    case Outcome::Interrupted:
    case Outcome::PreflightFailed:
    case Outcome::NoIdentity:
      break;
  }
  return 1;
}

Outcome outcome_of(ScriptOutcome outcome) {
  switch (outcome) {
    case ScriptOutcome::Completed:
      return Outcome::Completed;
    case ScriptOutcome::UploadFailed:
    case ScriptOutcome::Cancelled:
      return Outcome::UploadFailed;
    case ScriptOutcome::Interrupted:
      return Outcome::Interrupted;
    case ScriptOutcome::OpenFailed:
    case ScriptOutcome::Stopped:
      break;
  }
  return Outcome::Stopped;
}

Outcome run_script_job(Loader& loader, const std::string& script) {
  loader.state.ScriptPath = script;
  return outcome_of(run_script(loader));
}

}  // namespace romwell
