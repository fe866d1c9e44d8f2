// The advice for a device that refuses access: decided by its owner, group and mode alone, so
// every case is checked here without an unprivileged user or a device of that shape.
#include "link/port_fault.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/text.h"

namespace romwell {
namespace {

using sim::contains;

// A device's owner, group and octal mode, with a part of the advice they must give and a part of
// the opposite advice, which must be absent.
struct AdviceCase {
  const char* name;
  DeviceAccess access;
  const char* says;
  const char* neverSays;
};
// GoogleTest finds this by the type of its argument; without it a failing row would be printed as
// raw bytes.
void PrintTo(const AdviceCase& row, std::ostream* os) {
  *os << row.name;
}

class AccessAdviceTest : public testing::TestWithParam<AdviceCase> {};

// The group's digit of the mode decides: 6 allows reading and writing, so 0660 suggests joining.
// With 4 (0640) or 2 (0620) a member would still be refused, so the advice names who may use the
// device instead.
TEST_P(AccessAdviceTest, aGroupIsSuggestedOnlyWhenItMayReadAndWrite) {
  const AdviceCase& row = GetParam();
  const std::string advice = access_denied_advice(row.access);
  EXPECT_TRUE(contains(advice, row.says)) << advice;
  EXPECT_FALSE(contains(advice, row.neverSays)) << advice;
  // The whole line as romwell-run prints it.
  const std::string line =
      port_fault_message("COM3", "/dev/ttyUSB0", {PortFault::AccessDenied, {}, row.access});
  // The advice follows the full stop directly, which is why its text begins with a space.
  EXPECT_EQ(line, "COM3 (/dev/ttyUSB0): access denied." + advice);
}

// In 0666 everyone has access, yet the group is still suggested, because its digit is looked at
// first. In 0606 the group has none and the others have all, so the mode cannot explain the
// refusal and the advice says so.
INSTANTIATE_TEST_SUITE_P(
    Devices, AccessAdviceTest,
    testing::Values(
        AdviceCase{"DialoutReadWrite",
                   {"root", "dialout", 0660},
                   " Join the group 'dialout' that owns it (sudo usermod -aG dialout $USER",
                   "belongs to"},
        AdviceCase{"GroupAndOthersReadWrite",
                   {"root", "uucp", 0666},
                   "Join the group 'uucp'",
                   "belongs to"},
        AdviceCase{"RootOnly",
                   {"root", "root", 0600},
                   " It belongs to the user 'root' and the group 'root' with mode 0600: only "
                   "'root' may read and write it.",
                   "Join the group"},
        AdviceCase{"GroupMayOnlyRead",
                   {"root", "dialout", 0640},
                   "with mode 0640: only 'root'",
                   "Join the group"},
        AdviceCase{"GroupMayOnlyWrite", {"root", "tty", 0620}, "with mode 0620", "Join the group"},
        AdviceCase{"NobodyMay",
                   {"root", "root", 0000},
                   "with mode 0000: nobody but the administrator may read and write it",
                   "Join the group"},
        AdviceCase{"EveryoneMayYetRefused",
                   {"root", "root", 0606},
                   "lets everyone read and write it: something else refuses",
                   "Join the group"},
        AdviceCase{"GroupWithoutAName", {"0", "987", 0660}, "Join the group '987'", "belongs"},
        AdviceCase{"Unknown",
                   {"", "", 0},
                   " Ask the administrator for read and write access",
                   "Join the group"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed open's kind, not its text, says what the user is told.
TEST(OpenErrorDiagnosis, followsTheKindOfThePortError) {
  const PortDiagnosis busy =
      diagnosis_from_open_error(PortError("held", PortError::Kind::Busy, "COM3 (/dev/ttyUSB0)"));
  EXPECT_EQ(busy.fault, PortFault::Busy);
  EXPECT_EQ(diagnosis_from_open_error(PortError("gone", PortError::Kind::Missing)).fault,
            PortFault::Missing);
  // Refused has no fault of its own and becomes Other. The reason is then all there is to tell the
  // user, so it is kept as the detail.
  const PortDiagnosis other = diagnosis_from_open_error(
      PortError("cannot connect (refused)", PortError::Kind::Refused, "COM1 (rfc2217://h:1)"));
  EXPECT_EQ(other.fault, PortFault::Other);
  EXPECT_EQ(other.detail, "cannot connect (refused)") << "the reason, without the port's label";
}

}  // namespace
}  // namespace romwell
