// NewConnectionSheet: the sheet that describes a server profile, may test
// it over the JSON protocol (TDS port + 1) and adds it to the state. Testing
// stores nothing; adding never connects. Ports are 1 to 65534 (the JSON
// port must fit 16 bits): a port out of range disables Test and Connect and
// says so in red; an empty or non-integer port text means 1433. Test and Add
// use the host trimmed of white space. A test still running when the sheet
// closes is dropped: its client is closed and its answer touches nothing.
#pragma once

#include <QDialog>
#include <optional>

#include "app/net/wire_timeouts.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace marlix::app {

class AppState;
class NetworkLayer;
class Spinner;

class NewConnectionSheet : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 460;
  static constexpr int kDefaultPort = 1433;
  static constexpr int kMaxPort = 65534;

  explicit NewConnectionSheet(AppState& state, QWidget* parent = nullptr);
  ~NewConnectionSheet() override;

  // The time-outs of the test's client.
  void setWireTimeouts(const WireTimeouts& timeouts) { timeouts_ = timeouts; }

  // The port rule: the strict integer of `text`, or 1433 when it is empty or
  // not an integer; none when it is an integer out of 1 to 65534.
  static std::optional<int> portFor(const QString& text);
  // The hint for a transport or server message (or the message itself).
  static QString friendlyConnectionError(const QString& message);

  bool canConnect() const;
  bool isTestingConnection() const { return client_ != nullptr; }
  std::optional<QString> testResult() const { return testResult_; }

  void testConnection();
  void addConnection();

  QLineEdit* nameField() const { return name_; }
  QLineEdit* hostField() const { return host_; }
  QLineEdit* portField() const { return port_; }
  QLineEdit* usernameField() const { return username_; }
  QLineEdit* passwordField() const { return password_; }
  QLineEdit* adminTokenField() const { return adminToken_; }
  QLineEdit* databaseField() const { return database_; }
  QPushButton* testButton() const { return testButton_; }
  QPushButton* connectButton() const { return connectButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  QPushButton* updatesButton() const { return updatesButton_; }

 protected:
  void done(int result) override;

 private:
  void refresh();
  void finishTest(const QString& result);
  void abandonTest();

  AppState& state_;
  WireTimeouts timeouts_;
  QLineEdit* name_;
  QLineEdit* host_;
  QLineEdit* port_;
  QLineEdit* username_;
  QLineEdit* password_;
  QLineEdit* adminToken_;
  QLineEdit* database_;
  QLabel* portError_;
  QWidget* resultRow_;
  QLabel* resultSymbol_;
  QLabel* resultText_;
  QPushButton* updatesButton_;
  QPushButton* testButton_;
  Spinner* spinner_;
  QPushButton* cancelButton_;
  QPushButton* connectButton_;
  NetworkLayer* client_ = nullptr;  // child; present only while a test runs
  std::optional<QString> testResult_;
};

}  // namespace marlix::app
