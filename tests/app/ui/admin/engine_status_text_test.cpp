// The status map's texts: fallbacks and the uptime's short form.
#include "app/ui/admin/engine_status_text.h"

#include <gtest/gtest.h>

#include "tests/app/harness/qt_printers.h"

namespace marlix::app {
namespace {

TEST(EngineStatusText, AValueIsTakenAsSentUnlessMissingOrEmpty) {
  // The three entries cover a present value, an empty one, and one made of spaces.
  const EngineStatus status = {
      {"status", "degraded"}, {"advertised_host", ""}, {"bind_host", "  "}};
  EXPECT_EQ(statusValue(status, "status", "ok"), "degraded");
  // An empty value falls back exactly like a missing key.
  EXPECT_EQ(statusValue(status, "advertised_host", "db.local"), "db.local");
  EXPECT_EQ(statusValue(status, "bind_host", "unknown"), "  ");  // nothing trimmed
  EXPECT_EQ(statusValue(status, "engine_version", "unknown"), "unknown");
  EXPECT_EQ(statusValue({}, "status", "ok"), "ok");
}

// The shown state is the status upper-cased, with an empty or missing status shown as OK. Only
// exactly "OK" counts as healthy, so " ok" fails on its space.
TEST(EngineStatusText, OnlyAnOkStateIsHealthy) {
  const struct {
    const char* status;
    const char* shown;
    bool healthy;
  } cases[] = {{"ok", "OK", true},    {"OK", "OK", true},
               {"", "OK", true},      {"degraded", "DEGRADED", false},
               {" ok", " OK", false}, {"okay", "OKAY", false}};
  for (const auto& c : cases) {
    const QString shown = shownEngineState({{"status", QString::fromLatin1(c.status)}});
    EXPECT_EQ(shown, c.shown) << c.status;
    EXPECT_EQ(isHealthyEngineState(shown), c.healthy) << c.status;
  }
  EXPECT_EQ(shownEngineState({}), "OK");
}

// At most two units are shown and the rest dropped: 3661 is 1 hour with 61 seconds left, giving 1h
// 1m, and 90061 is 1 day with 3661 left, giving 1d 1h.
TEST(EngineStatusText, UptimeInItsShortForm) {
  // Each case pairs a raw uptime_seconds text with the expected text, or with nullopt when no
  // uptime can be shown.
  const struct {
    const char* seconds;
    std::optional<QString> shown;
  } cases[] = {
      {"0", "0s"},
      {"59", "59s"},
      {"60", "1m"},
      {"119", "1m"},
      {"3599", "59m"},
      {"3600", "1h 0m"},
      {"3661", "1h 1m"},
      {"86399", "23h 59m"},
      {"86400", "1d 0h"},
      {"90061", "1d 1h"},
      {"-5", "-5s"},
      {"-86400", "-86400s"},
      {"+7", "7s"},
      {"9223372036854775807", "106751991167300d 15h"},
      {"9223372036854775808", std::nullopt},
      {"1.5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"+", std::nullopt},
  };
  // Negative values show as raw seconds. The largest int64 still formats, while one past it,
  // fractions, spaces, an empty text or a lone sign give nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(formattedUptime({{"uptime_seconds", QString::fromLatin1(c.seconds)}}), c.shown)
        << c.seconds;
  }
  // A map without uptime_seconds gives nullopt as well.
  EXPECT_EQ(formattedUptime({}), std::nullopt);
}

}  // namespace
}  // namespace marlix::app
