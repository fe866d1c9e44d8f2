// The default spool folder on Linux and other POSIX systems: the XDG state folder, where
// programs keep what must survive a restart but is no user document.
#include <QDir>

#include "spool/hub_config.h"

namespace romwell::spool {

QString default_spool_folder() {
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  // XDG Base Directory: a relative path there is to be ignored.
  if (state.isEmpty() || QDir::isRelativePath(state)) state = QDir::homePath() + "/.local/state";
  return state + "/romwell/spool";
}

}  // namespace romwell::spool
