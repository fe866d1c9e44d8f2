// The demo's settings file says in its comments what each position sets; a line added or lost
// would silently shift every setting after it. Read it as the program does.
#include <gtest/gtest.h>

#include <string>

#include "settings/settings_file.h"
#include "testing/rig.h"

namespace romwell {
namespace {

const std::string kDemoSettings =
    std::string(ROMWELL_SOURCE_DIR) + "/scripts/demo/LoaderDefault.ini";

TEST(DemoFiles, settingsFileSetsWhatItsCommentsSay) {
  sim::Rig rig;
  read_defaults(rig.loader, kDemoSettings);
  EXPECT_TRUE(rig.desk.messages().empty());
  EXPECT_EQ(rig.state.ConfiguredPort, 1);
  EXPECT_EQ(rig.port.baud(), 38400);
  EXPECT_EQ(rig.port.dataBits(), 8);
  EXPECT_EQ(rig.port.parity(), Parity::None);
  EXPECT_EQ(rig.port.stopBits(), 1);
  EXPECT_EQ(rig.state.AutoScriptPath, "demo.sld");
  EXPECT_FALSE(rig.state.AutomaticMode);
  EXPECT_EQ(rig.state.PrimaryPrompt, "#");
  EXPECT_EQ(rig.state.SecondaryPrompt, ">");
  EXPECT_EQ(rig.state.LoaderModeCommand, "LOADR\r");
  EXPECT_TRUE(rig.desk.terminalVisible);
  EXPECT_EQ(rig.desk.terminalBackground, 0);
  EXPECT_EQ(rig.desk.terminalTextColour, 0);  // silver, the designed default
  EXPECT_EQ(read_branding_code(kDemoSettings), 0);
}

}  // namespace
}  // namespace romwell
