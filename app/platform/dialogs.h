// Dialogs: the questions and notices the screens put to the user. Every call
// returns at once; the answer arrives through the callback after the user
// has chosen, so no caller (and no test) waits inside a modal loop. A
// callback that touches an object checks first that it still exists.
#pragma once

#include <QString>
#include <functional>

namespace marlix::app {

// A destructive action asked about first: a button named after the action
// (e.g. "Drop Database") beside "Cancel".
struct Confirmation {
  QString title;
  QString message;  // may be empty
  QString action;   // the destructive button's text
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // `done(true)` when the action's button was chosen, `done(false)` on Cancel or closing.
  virtual void confirm(const Confirmation& confirmation, std::function<void(bool)> done) = 0;
  // A notice with one "OK" button.
  virtual void alert(const QString& title, const QString& message) = 0;
};

}  // namespace marlix::app
