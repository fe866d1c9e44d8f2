// The tests' time scale takes only a plain number from 0.01 to 1; anything else leaves the
// loader's pauses as they are. This process has no such variable: its pauses are unscaled.
#include "core/test_time_scale.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace romwell {
namespace {

// One row: a text for parse_test_time_scale and the scale it must give, where std::nullopt means
// the text must be refused.
struct ScaleCase {
  const char* name;
  const char* value;
  std::optional<double> scale;
};

class TestTimeScaleValues : public testing::TestWithParam<ScaleCase> {};

// Both optionals must agree on holding a value before either is dereferenced, so a row that
// expects a refusal ends after the first check.
TEST_P(TestTimeScaleValues, onlyAPlainFractionIsTaken) {
  const ScaleCase& c = GetParam();
  const auto scale = parse_test_time_scale(c.value);
  ASSERT_EQ(scale.has_value(), c.scale.has_value()) << '"' << c.value << '"';
  if (scale) {
    EXPECT_DOUBLE_EQ(*scale, *c.scale);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, TestTimeScaleValues,
    testing::Values(
        ScaleCase{"aTenth", "0.1", 0.1}, ScaleCase{"one", "1", 1.0},
        ScaleCase{"oneWithAPoint", "1.0", 1.0}, ScaleCase{"theSmallest", "0.01", 0.01},
        ScaleCase{"belowTheSmallest", "0.009", std::nullopt}, ScaleCase{"zero", "0", std::nullopt},
        ScaleCase{"aSlowerClock", "2", std::nullopt},
        ScaleCase{"justAboveOne", "1.0001", std::nullopt}, ScaleCase{"empty", "", std::nullopt},
        ScaleCase{"negative", "-0.1", std::nullopt}, ScaleCase{"plusSign", "+0.1", std::nullopt},
        ScaleCase{"exponent", "1e-1", std::nullopt}, ScaleCase{"commaAsPoint", "0,1", std::nullopt},
        ScaleCase{"twoPoints", "0.1.1", std::nullopt}, ScaleCase{"barePoint", ".5", std::nullopt},
        ScaleCase{"trailingPoint", "1.", std::nullopt},
        ScaleCase{"blankAround", " 0.1", std::nullopt},
        ScaleCase{"trailingText", "0.1s", std::nullopt}, ScaleCase{"word", "fast", std::nullopt},
        ScaleCase{"notANumber", "nan", std::nullopt}, ScaleCase{"infinity", "inf", std::nullopt}),
    [](const testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

TEST(TestTimeScale, unsetLeavesEveryPauseAndTickAsItIs) {
  EXPECT_EQ(test_time_scale(), 1.0);
  EXPECT_EQ(test_time_scale_notice("romwell-run"), "");
  EXPECT_EQ(scaled_pause_ms(3600), 3600);
  EXPECT_EQ(scaled_pause_ms(1), 1);
  // No pause stays no pause: zero must not be raised to some smallest wait.
  EXPECT_EQ(scaled_pause_ms(0), 0);
  // The argument is in milliseconds and the result in microseconds, so 55 gives 55,000 even at
  // scale 1.
  EXPECT_EQ(scaled_tick_us(55), 55'000);
  // The second argument is a tick length in microseconds, here the unscaled 55,000, at which a
  // count of ticks comes back unchanged.
  EXPECT_EQ(scaled_prompt_ticks(1, 55'000), 1);
  EXPECT_EQ(scaled_prompt_ticks(255, 55'000), 255);
}

}  // namespace
}  // namespace romwell
