// Saves <count> secrets "secret <prefix><i>" under the accounts <prefix><i>
// through a file store in <folder>, one save at a time; exits non-zero on
// the first refusal. Two of these at once test that concurrent savers lose
// nothing.
#include "app/platform/file_secret_store.h"
#include "app/platform/keychain_store.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  using namespace marlix::app;
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: secret_writer folder prefix count\n");
    return 2;
  }
  KeychainStore::setStore(std::make_shared<FileSecretStore>(args[1]));
  const int count = args[3].toInt();
  for (int i = 0; i < count; ++i) {
    const QString account = args[2] + QString::number(i);
    auto saved = KeychainStore::saveSecret(QStringLiteral("secret ") + account, account);
    if (!saved.ok()) {
      std::fprintf(stderr, "%s: %s\n", qPrintable(account),
                   qPrintable(saved.error().errorDescription()));
      return 1;
    }
  }
  return 0;
}
