// The first-run setup sheet: which inputs enable "Set Up", what saveSetup
// hands to the state (a capturing fake), and the sheet's own behaviour.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include "app/core/clock.h"
#include "app/platform/paths.h"
#include "app/ui/icon_button.h"
#include "app/ui/setup/first_run_setup_form.h"
#include "app/ui/setup/first_run_setup_view.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"

namespace marlix::app {
namespace {

// One recorded call to completeLocalServerSetup. It holds the configuration and the three secrets
// as they were passed, so a test can compare the trimmed configuration fields with the untrimmed
// secrets.
struct CapturedSetup {
  LocalServerConfig config;
  QString wireToken;
  QString adminToken;
  QString tdsPassword;
};

// A LocalServerSetup that only appends each completeLocalServerSetup call to `calls`. Tests read
// the count to prove that Skip, a disabled Return or a rejected form reached it zero times, and
// they read the fields to see what was handed over.
class CapturingSetup final : public LocalServerSetup {
 public:
  void completeLocalServerSetup(const LocalServerConfig& config, const QString& wireToken,
                                const QString& adminToken, const QString& tdsPassword) override {
    // Copies every argument, so later edits to the form or sheet cannot change what was recorded.
    calls.push_back({config, wireToken, adminToken, tdsPassword});
  }
  // Kept in call order, so back() is the latest call.
  std::vector<CapturedSetup> calls;
};

// A baseline form that canContinue accepts. The secrets are short but not empty, the root is
// absolute, and name, user and port keep the form's own defaults. Each table row changes one thing
// from here, so a false result points at that change.
FirstRunSetupForm validForm() {
  FirstRunSetupForm form;
  form.tdsPassword = QStringLiteral("Pw");
  form.wireToken = QStringLiteral("w");
  form.adminToken = QStringLiteral("a");
  form.dataRoot = QStringLiteral("/srv/marlix");
  return form;
}

// A table of single changes and whether Set Up may continue. The port must be ASCII digits with an
// optional leading plus, no spaces, from 1 to 65534, so 65535, a value past 64 bits and
// Arabic-Indic digits all fail. A blank or whitespace-only name or user fails, but a one-space
// password passes because secrets are not trimmed. A blank data root passes, while a relative root
// or one starting with "~" does not.
TEST(FirstRunSetupForm, CanContinueOnlyWithNamesSecretsAPortAndAUsableRoot) {
  struct Case {
    const char* name;
    std::function<void(FirstRunSetupForm&)> change;
    bool canContinue;
  };
  // Makes a row's change that sets only the port text, so each port row reads as the typed string.
  const auto port = [](const char* text) {
    return [text](FirstRunSetupForm& f) { f.tdsPort = QString::fromUtf8(text); };
  };
  const Case cases[] = {
      {"as proposed", [](FirstRunSetupForm&) {}, true},
      {"blank name", [](FirstRunSetupForm& f) { f.databaseName = QStringLiteral(" \t\n"); }, false},
      {"blank user", [](FirstRunSetupForm& f) { f.tdsUsername = QStringLiteral("\u3000"); }, false},
      {"empty password", [](FirstRunSetupForm& f) { f.tdsPassword.clear(); }, false},
      {"space password", [](FirstRunSetupForm& f) { f.tdsPassword = QStringLiteral(" "); }, true},
      {"empty wire token", [](FirstRunSetupForm& f) { f.wireToken.clear(); }, false},
      {"empty admin token", [](FirstRunSetupForm& f) { f.adminToken.clear(); }, false},
      {"port empty", port(""), false},
      {"port leading space", port(" 1433"), false},
      {"port trailing space", port("1433 "), false},
      {"port inner space", port("14 33"), false},
      {"port decimal", port("1.5"), false},
      {"port letters", port("abc"), false},
      {"port plus", port("+1433"), true},
      {"port 0", port("0"), false},
      {"port -1", port("-1"), false},
      {"port 1", port("1"), true},
      {"port 65534", port("65534"), true},
      {"port 65535", port("65535"), false},
      {"port 70000", port("70000"), false},
      {"port 2^63", port("9223372036854775808"), false},
      {"port Arabic-Indic digits", port("\u0661\u0664\u0663\u0663"), false},
      {"empty data root", [](FirstRunSetupForm& f) { f.dataRoot = QStringLiteral("  "); }, true},
      {"relative data root", [](FirstRunSetupForm& f) { f.dataRoot = QStringLiteral("data"); },
       false},
      {"home-relative data root",
       [](FirstRunSetupForm& f) { f.dataRoot = QStringLiteral("~/data"); }, false},
      {"padded absolute root", [](FirstRunSetupForm& f) { f.dataRoot = QStringLiteral(" /data "); },
       true},
      {"empty host with LAN", [](FirstRunSetupForm& f) { f.allowLANConnections = true; }, true},
  };
  // Each row starts from a fresh valid form, so changes never pile up between rows; the row's name
  // labels any failure.
  for (const Case& c : cases) {
    FirstRunSetupForm form = validForm();
    c.change(form);
    EXPECT_EQ(form.canContinue(), c.canContinue) << c.name;
  }

  // These are the texts shown under the fields: nothing for a valid form, and these exact
  // sentences once the port or root breaks its rule.
  FirstRunSetupForm form = validForm();
  EXPECT_FALSE(form.portProblem());
  EXPECT_FALSE(form.dataRootProblem());
  form.tdsPort = QStringLiteral("70000");
  EXPECT_EQ(form.portProblem(), QStringLiteral("Port must be between 1 and 65534"));
  form.dataRoot = QStringLiteral("data");
  EXPECT_EQ(form.dataRootProblem(), QStringLiteral("Data root must be an absolute path"));
}

TEST(FirstRunSetupForm, SaveSetupHandsOnTrimmedNamesAndSecretsAsTyped) {
  // A fixed clock lets configuredAt be compared exactly with clock.now().
  const FakeClock clock(QDateTime(QDate(2026, 4, 2), QTime(10, 30, 15), Qt::UTC));
  struct Case {
    const char* name;
    std::function<void(FirstRunSetupForm&)> change;
    QString host;
    QString bindHost;
  };
  const Case cases[] = {
      {"loopback", [](FirstRunSetupForm&) {}, "127.0.0.1", "127.0.0.1"},
      {"a host typed, LAN off",
       [](FirstRunSetupForm& f) { f.advertisedHost = QStringLiteral("10.0.0.5"); }, "127.0.0.1",
       "127.0.0.1"},
      {"LAN on, empty host", [](FirstRunSetupForm& f) { f.allowLANConnections = true; },
       "127.0.0.1", "0.0.0.0"},
      {"LAN on, blank host",
       [](FirstRunSetupForm& f) {
         f.allowLANConnections = true;
         f.advertisedHost = QStringLiteral("  ");
       },
       "127.0.0.1", "0.0.0.0"},
      {"LAN on, padded host",
       [](FirstRunSetupForm& f) {
         f.allowLANConnections = true;
         f.advertisedHost = QStringLiteral(" 192.168.1.20\n");
       },
       "192.168.1.20", "0.0.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirstRunSetupForm form = validForm();
    c.change(form);
    CapturingSetup setup;
    // A valid form gives true and exactly one recorded call per saveSetup.
    ASSERT_TRUE(saveSetup(form, setup, clock));
    ASSERT_EQ(setup.calls.size(), 1u);
    EXPECT_EQ(setup.calls[0].config.host, c.host);
    EXPECT_EQ(setup.calls[0].config.bindHost, std::optional<QString>(c.bindHost));
  }

  // Name, user and root come out trimmed, and the port is parsed ("+1433" gives 1433). Password
  // and both tokens arrive exactly as typed, with their spaces, tab and newline.
  FirstRunSetupForm form = validForm();
  form.databaseName = QStringLiteral("  sales\t");
  form.tdsUsername = QStringLiteral(" admin ");
  form.tdsPassword = QStringLiteral(" pass word ");
  form.wireToken = QStringLiteral(" wire\n");
  form.adminToken = QStringLiteral("\tadmin");
  form.dataRoot = QStringLiteral(" /srv/marlix ");
  form.tdsPort = QStringLiteral("+1433");
  form.serviceMode = LocalServiceMode::systemDaemon;
  CapturingSetup setup;
  ASSERT_TRUE(saveSetup(form, setup, clock));
  ASSERT_EQ(setup.calls.size(), 1u);
  const CapturedSetup& saved = setup.calls[0];
  EXPECT_EQ(saved.config.databaseName, "sales");
  EXPECT_EQ(saved.config.tdsUsername, "admin");
  EXPECT_EQ(saved.config.dataRoot, "/srv/marlix");
  EXPECT_EQ(saved.config.tdsPort, 1433);
  EXPECT_EQ(saved.config.serviceMode, LocalServiceMode::systemDaemon);
  EXPECT_EQ(saved.config.configuredAt, clock.now());
  EXPECT_EQ(saved.tdsPassword, " pass word ");
  EXPECT_EQ(saved.wireToken, " wire\n");
  EXPECT_EQ(saved.adminToken, "\tadmin");

  // An emptied data root is the default folder, never the service's working folder.
  form.dataRoot = QStringLiteral(" ");
  // A blank root passes validation, and saveSetup puts Paths::appFolder() in its place. The same
  // CapturingSetup is reused, so this is its second call.
  ASSERT_TRUE(saveSetup(form, setup, clock));
  EXPECT_EQ(setup.calls.back().config.dataRoot, Paths::appFolder());
  // The default folder sits under the user's Library/Application Support.
  EXPECT_TRUE(Paths::appFolder().endsWith("/Library/Application Support/MarlixSQL"));

  // Port 0 fails validation, so saveSetup returns false and the call count stays at 2: an invalid
  // form never reaches the setup.
  form.tdsPort = QStringLiteral("0");
  EXPECT_FALSE(saveSetup(form, setup, clock));
  EXPECT_EQ(setup.calls.size(), 2u);
}

// Returns the first push button whose visible text matches exactly, or null.
QPushButton* findButton(const QWidget& sheet, const QString& text) {
  for (QPushButton* b : sheet.findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// The generate buttons show only an icon, so they are told apart by their tool tip.
IconButton* generateButton(const QWidget& sheet, const QString& help) {
  for (IconButton* b : sheet.findChildren<IconButton*>())
    if (b->toolTip() == help) return b;
  return nullptr;
}

const QRegularExpression kPassword(QStringLiteral("^[A-HJ-NP-Z]{6}-[a-km-z]{8}-[2-9]{4}!$"));
const QRegularExpression kToken(QStringLiteral("^[0-9a-f]{48}$"));

// Skip must record no call. Showing the sheet again must draw a new password and new tokens
// instead of reusing the earlier ones.
TEST(FirstRunSetupView, EveryShowingProposesNewSecretsAndTheDefaults) {
  CapturingSetup setup;
  FirstRunSetupView sheet(&setup);
  // kWidth is a lower bound; the sheet may be wider.
  EXPECT_GE(sheet.width(), FirstRunSetupView::kWidth);
  sheet.show();
  const FirstRunSetupForm first = sheet.form();
  EXPECT_EQ(first.databaseName, "default");
  EXPECT_EQ(first.tdsPort, "1433");
  EXPECT_EQ(first.tdsUsername, "sa");
  EXPECT_EQ(first.dataRoot, Paths::appFolder());
  EXPECT_EQ(first.serviceMode, LocalServiceMode::userAgent);
  EXPECT_FALSE(first.allowLANConnections);
  EXPECT_TRUE(kPassword.match(first.tdsPassword).hasMatch()) << first.tdsPassword.toStdString();
  EXPECT_TRUE(kToken.match(first.wireToken).hasMatch());
  EXPECT_TRUE(kToken.match(first.adminToken).hasMatch());
  // The two tokens are drawn separately, not shared.
  EXPECT_NE(first.wireToken, first.adminToken);
  EXPECT_TRUE(sheet.setUpButton()->isEnabled());

  findButton(sheet, "Skip")->click();
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_TRUE(setup.calls.empty());
  sheet.show();
  const FirstRunSetupForm second = sheet.form();
  EXPECT_NE(second.tdsPassword, first.tdsPassword);
  EXPECT_NE(second.wireToken, first.wireToken);
  EXPECT_NE(second.adminToken, first.adminToken);

  // Each button draws one secret anew and leaves the others.
  const struct {
    const char* help;
    const char* field;
    const QRegularExpression& shape;
  } buttons[] = {{"Generate Password", "Password", kPassword},
                 {"Generate Token", "Wire Token", kToken},
                 {"Generate Admin Token", "Admin Token", kToken}};
  // For each generator, the field is masked. A click replaces its text with a value of the right
  // shape. Comparing the whole form before and after shows that exactly one of the three secrets
  // changed.
  for (const auto& b : buttons) {
    const FirstRunSetupForm before = sheet.form();
    QLineEdit* field = sheet.field(QString::fromLatin1(b.field));
    ASSERT_NE(field, nullptr) << b.field;
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    const QString old = field->text();
    ASSERT_NE(generateButton(sheet, QString::fromLatin1(b.help)), nullptr) << b.help;
    generateButton(sheet, QString::fromLatin1(b.help))->click();
    EXPECT_NE(field->text(), old) << b.help;
    EXPECT_TRUE(b.shape.match(field->text()).hasMatch()) << b.help;
    const FirstRunSetupForm after = sheet.form();
    // Each comparison adds 0 or 1, so 1 means the button touched only its own secret.
    int changed = (after.tdsPassword != before.tdsPassword) +
                  (after.wireToken != before.wireToken) + (after.adminToken != before.adminToken);
    EXPECT_EQ(changed, 1) << b.help;
  }
}

// Feedback follows the fields live. Each problem label appears and disappears as its field
// changes, and Set Up is disabled while one shows. The LAN box reveals the host field and the
// clear-text warning. The mode buttons swap the description text and the form's serviceMode.
TEST(FirstRunSetupView, ProblemsWarningAndModeFollowTheFields) {
  CapturingSetup setup;
  FirstRunSetupView sheet(&setup);
  sheet.show();
  auto* portProblem = sheet.findChild<QLabel*>("PortProblem");
  auto* rootProblem = sheet.findChild<QLabel*>("DataRootProblem");
  auto* warning = sheet.findChild<QWidget*>("LanWarning");
  auto* lan = sheet.findChild<QCheckBox*>();
  QLineEdit* host = sheet.field("Host");
  ASSERT_TRUE(portProblem && rootProblem && warning && lan && host);
  EXPECT_FALSE(portProblem->isVisible());
  EXPECT_FALSE(warning->isVisible());
  EXPECT_FALSE(host->isVisible());

  sheet.field("TDS Port")->setText(QStringLiteral("65535"));
  EXPECT_TRUE(portProblem->isVisible());
  EXPECT_EQ(portProblem->text(), "Port must be between 1 and 65534");
  EXPECT_FALSE(sheet.setUpButton()->isEnabled());
  sheet.field("TDS Port")->setText(QStringLiteral("65534"));
  EXPECT_FALSE(portProblem->isVisible());
  sheet.field("Data Root")->setText(QStringLiteral("relative/data"));
  EXPECT_TRUE(rootProblem->isVisible());
  EXPECT_EQ(rootProblem->text(), "Data root must be an absolute path");
  EXPECT_FALSE(sheet.setUpButton()->isEnabled());
  // A cleared root means the default folder, so the problem label goes away and Set Up is enabled
  // again.
  sheet.field("Data Root")->clear();
  EXPECT_FALSE(rootProblem->isVisible());
  EXPECT_TRUE(sheet.setUpButton()->isEnabled());

  lan->setChecked(true);
  EXPECT_TRUE(warning->isVisible());
  EXPECT_TRUE(host->isVisible());
  // The warning widget holds a label as a direct child, not only deeper down.
  EXPECT_TRUE(warning->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly) != nullptr);
  bool warned = false;
  for (QLabel* l : warning->findChildren<QLabel*>())
    warned |= l->text() ==
              "The JSON protocol has no TLS: passwords and tokens cross the network in clear.";
  EXPECT_TRUE(warned);
  host->setText(QStringLiteral("10.1.2.3"));
  // Unchecking LAN hides the host field but keeps its text for when LAN is turned back on;
  // saveSetup ignores that text while LAN is off.
  lan->setChecked(false);
  EXPECT_FALSE(host->isVisible());
  EXPECT_EQ(host->text(), "10.1.2.3");  // hidden, kept

  auto* description = sheet.findChild<QLabel*>("ModeDescription");
  EXPECT_EQ(description->text(), "Starts when you log in. Good for local development.");
  // "At Boot" selects systemDaemon and its description.
  findButton(sheet, "At Boot")->click();
  EXPECT_EQ(description->text(),
            "Starts before login and keeps running after logout. Requires the signed installer.");
  EXPECT_EQ(sheet.form().serviceMode, LocalServiceMode::systemDaemon);
}

// Return in a field sets up only while Set Up is enabled. With the password emptied, nothing is
// recorded and the sheet stays open. With a password typed, one call carries that password and the
// proposed wire token, and the dialog is accepted.
TEST(FirstRunSetupView, ReturnSetsUpOnlyWhileEnabledAndClosesAfterwards) {
  CapturingSetup setup;
  FirstRunSetupView sheet(&setup);
  sheet.show();
  // Waits until the sheet is shown so that the key clicks reach a visible widget.
  ASSERT_TRUE(testing::runUntil([&] { return sheet.isVisible(); }));
  sheet.field("Password")->clear();
  EXPECT_FALSE(sheet.setUpButton()->isEnabled());
  QTest::keyClick(sheet.field("Name"), Qt::Key_Return);
  EXPECT_TRUE(setup.calls.empty());
  EXPECT_TRUE(sheet.isVisible());

  sheet.field("Password")->setText(QStringLiteral(" typed "));
  const QString wire = sheet.form().wireToken;
  QTest::keyClick(sheet.field("Name"), Qt::Key_Return);
  ASSERT_EQ(setup.calls.size(), 1u);
  EXPECT_EQ(setup.calls[0].tdsPassword, " typed ");
  EXPECT_EQ(setup.calls[0].wireToken, wire);
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  // Nothing secret reaches the window title.
  EXPECT_EQ(sheet.windowTitle(), "Set Up MarlixSQL");
}

}  // namespace
}  // namespace marlix::app
