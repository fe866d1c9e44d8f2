// What the console desk tells the reports of a run (progress line, run record) as it happens.
// Each call comes before the desk prints anything for the same event, so a progress line can
// get out of the way first. Every function does nothing by default.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/desk.h"

namespace romwell {

class DeskListener {
 public:
  virtual ~DeskListener() = default;
  virtual void messageShown(const std::string& /*text*/) {}
  virtual void statusShown(const std::string& /*text*/) {}
  virtual void transferStarted(const ProgressFacts& /*facts*/) {}
  virtual void blockHandedOver(std::string_view /*bytes*/) {}
  virtual void blockSent() {}
  virtual void transferEnded() {}
  virtual void uploadEnded(bool /*complete*/) {}
  virtual void waitStarting(Desk::WaitKind /*kind*/, const std::string& /*what*/,
                            std::int64_t /*ms*/) {}
  virtual void waitEnded() {}
};

}  // namespace romwell
