// The folders and files the application reads and writes, in one place.
// Defaults follow the process environment; tests point every root at a
// temporary folder through the setters, so nothing touches the real home.
// Not thread-safe to set: set roots before other threads read them.
#pragma once

#include <QString>

namespace marlix::app {

class Paths {
 public:
  // The user's home folder: $HOME unless set.
  static QString home();
  static void setHome(const QString& home);

  // "<home>/Library/Application Support/MarlixSQL": the app's own files and
  // the local server's default data root.
  static QString appFolder();

  // Root that the machine-wide paths hang from ("/" unless set).
  static QString systemPrefix();
  static void setSystemPrefix(const QString& prefix);
  // `relative` under the system prefix, e.g. "Library/LaunchDaemons/x.plist".
  static QString systemPath(const QString& relative);
  // The system daemon's property list and the server package's install stamp.
  static QString installedDaemonPlist();
  static QString installStamp();

  // The app's cache folder: $XDG_CACHE_HOME/MarlixSQL, else
  // "<home>/.cache/MarlixSQL", unless set.
  static QString cacheFolder();
  static void setCacheFolder(const QString& folder);

  // The file secret store's folder: $XDG_DATA_HOME/MarlixSQL, else
  // "<home>/.local/share/MarlixSQL", unless set. Deliberately outside
  // appFolder(): the server turns every sub-folder of its data root into a
  // database.
  static QString secretsFolder();
  static void setSecretsFolder(const QString& folder);

  // Forget every setter: back to the environment's defaults.
  static void reset();
};

}  // namespace marlix::app
