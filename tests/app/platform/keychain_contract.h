// The keychain store's contract, run over each backing store a test binary
// instantiates it with (INSTANTIATE_TEST_SUITE_P over StoreKind values).
// Each test gets a store of its own, empty at the start.
#pragma once

#include "app/platform/secret_store.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace marlix::app::testing {

struct StoreKind {
  const char* name;
  // A fresh, empty store; `folder` is a new folder the store may use.
  std::function<std::shared_ptr<SecretStore>(const QString& folder)> make;
  // Why the store cannot run here (the test is skipped with it); empty: it can.
  std::function<QString()> unavailable;
};

class KeychainContractTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override;
  void TearDown() override;

  QTemporaryDir dir_;
  std::shared_ptr<SecretStore> store_;
};

}  // namespace marlix::app::testing
