/*
 * Resolves every application path from a few roots kept in one static Overrides record, where an
 * empty string means "not set" and the environment's default applies. Each getter reads its
 * override first and otherwise derives the path. Segments are joined with join, so a root that
 * ends in a slash does not get a doubled one.
 */
#include "app/platform/paths.h"

#include <QDir>

namespace marlix::app {

namespace {

struct Overrides {
  QString home;
  QString systemPrefix;
  QString cacheFolder;
  QString secretsFolder;
};

Overrides& overrides() {
  static Overrides o;
  return o;
}

QString join(const QString& base, const QString& relative) {
  // Example: join("/", "Library/x") gives "/Library/x", and join("/h", ".cache") gives
  // "/h/.cache".
  if (base.endsWith(QLatin1Char('/'))) return base + relative;
  return base + QLatin1Char('/') + relative;
}

// An XDG base folder: the variable when it holds an absolute path (the
// specification ignores relative ones), else the fallback under home.
QString xdgFolder(const char* variable, const QString& fallbackUnderHome) {
  const QString value = qEnvironmentVariable(variable);
  // A relative or empty value, such as XDG_CACHE_HOME=cache, falls back to the folder under
  // home(), which itself honours setHome.
  if (!value.isEmpty() && QDir::isAbsolutePath(value)) return value;
  return join(Paths::home(), fallbackUnderHome);
}

}  // namespace

QString Paths::home() {
  // Because empty means unset, setHome("") brings back QDir::homePath() rather than pointing at an
  // empty path.
  if (!overrides().home.isEmpty()) return overrides().home;
  return QDir::homePath();
}

void Paths::setHome(const QString& home) { overrides().home = home; }

QString Paths::appFolder() {
  return join(home(), QStringLiteral("Library/Application Support/MarlixSQL"));
}

QString Paths::systemPrefix() {
  if (!overrides().systemPrefix.isEmpty()) return overrides().systemPrefix;
  return QStringLiteral("/");
}

void Paths::setSystemPrefix(const QString& prefix) { overrides().systemPrefix = prefix; }

QString Paths::systemPath(const QString& relative) { return join(systemPrefix(), relative); }

QString Paths::installedDaemonPlist() {
  return systemPath(QStringLiteral("Library/LaunchDaemons/com.marlixsql.server.plist"));
}

QString Paths::installStamp() {
  return systemPath(QStringLiteral("Library/Application Support/MarlixSQL/install-version.json"));
}

QString Paths::cacheFolder() {
  if (!overrides().cacheFolder.isEmpty()) return overrides().cacheFolder;
  return join(xdgFolder("XDG_CACHE_HOME", QStringLiteral(".cache")), QStringLiteral("MarlixSQL"));
}

void Paths::setCacheFolder(const QString& folder) { overrides().cacheFolder = folder; }

QString Paths::secretsFolder() {
  if (!overrides().secretsFolder.isEmpty()) return overrides().secretsFolder;
  return join(xdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share")),
              QStringLiteral("MarlixSQL"));
}

void Paths::setSecretsFolder(const QString& folder) { overrides().secretsFolder = folder; }

// Assigning a default-constructed record empties all four fields at once.
void Paths::reset() { overrides() = Overrides{}; }

}  // namespace marlix::app
