// StateFixture: an AppState in a temporary home, system prefix and settings
// file, with the in-memory secret store, a fixed build (with or without a
// bundled server), a fake URL opener, a fake updater and a recording local
// service control. make() builds a fresh AppState on the same files, so a
// second make() is a restart of the object. connectProfile() adds a connected
// profile to it. The settings are shaped as the program's (a user file read
// before the organisation's and the system's).
#pragma once

#include "app/core/clock.h"
#include "app/platform/build_info.h"
#include "app/platform/memory_secret_store.h"
#include "app/state/app_state.h"
#include "tests/app/harness/fake_platform.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace marlix::app::testing {

class RecordingServiceControl final : public LocalServiceControl {
 public:
  struct Call {
    LocalServerConfig configuration;
    QString wireToken, adminToken, tdsPassword;
  };
  void installAndStartIfNeeded(const LocalServerConfig& configuration, const QString& wireToken,
                               const QString& adminToken, const QString& tdsPassword) override {
    calls.append({configuration, wireToken, adminToken, tdsPassword});
  }
  QList<Call> calls;
};

class StateFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new AppState on the fixture's files (the old one is destroyed first).
  AppState& make();
  // What make() gives the state, but for the local service control: for a
  // window that makes its own state.
  AppState::Collaborators collaborators();
  // Back to an empty home, settings file and secret store (for table cases).
  void wipe();
  void setBundledServer(bool present);
  // Secrets from the next make() on in the file store of the temporary
  // home's secrets folder instead of memory.
  void useFileSecrets();
  QString settingsPath() const;
  std::shared_ptr<QSettings> settings() const { return settings_; }
  QString secret(const QString& account) const;
  // A profile `name` on 127.0.0.1:`tdsPort` added to the state and connected;
  // the test fails unless it connects.
  ConnectionPtr connectProfile(quint16 tdsPort, const QString& username, const QString& password,
                               const QString& adminToken,
                               const QString& name = QStringLiteral("srv"));

  QTemporaryDir dir_;
  std::shared_ptr<MemorySecretStore> store_ = std::make_shared<MemorySecretStore>();
  std::shared_ptr<SecretStore> fileStore_;  // used instead of store_ when set
  std::shared_ptr<QSettings> settings_;
  FixedBuildInfo buildInfo_;
  FakeUrlOpener opener_;
  FakeFileDialogs fileDialogs_;
  FakeClock clock_;
  RecordingServiceControl serviceControl_;
  std::unique_ptr<AppState> state_;
};

}  // namespace marlix::app::testing
