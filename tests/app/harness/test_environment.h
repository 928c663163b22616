// The isolated environment of every application test process: HOME and the
// XDG folders in a temporary directory, no session bus, no display (Qt's
// offscreen platform). Set up before the Qt application object exists and
// removed when the process ends, so no test reads or writes the user's
// files, keyring or desktop.
#pragma once

#include <QString>

namespace marlix::app::testing {

class TestEnvironment {
 public:
  // Makes the temporary directory and sets the environment; aborts the
  // process when the directory cannot be made.
  TestEnvironment();
  ~TestEnvironment();  // removes the directory and everything in it
  TestEnvironment(const TestEnvironment&) = delete;
  TestEnvironment& operator=(const TestEnvironment&) = delete;

  // The root of the temporary directory; HOME is root()/home.
  static QString root();
  static QString home();
};

}  // namespace marlix::app::testing
