// The three login roles as the screens offer them, in order: label and the
// value stored on the server. Shared by the login row and the login editor.
#pragma once

#include <QList>
#include <QString>

namespace marlix::app {

struct LoginRoleEntry {
  QString label;
  QString value;
};

const QList<LoginRoleEntry>& loginRoleEntries();

}  // namespace marlix::app
