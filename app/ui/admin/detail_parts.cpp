/*
 * Small widget helpers for the admin panels: a titled section box, a dim wrapping label, a routine
 * that empties a layout, and a confirmation that restarts the remote engine. The restart callback
 * captures QPointer copies, so nothing runs once the context object is destroyed.
 */
#include "app/ui/admin/detail_parts.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/net/connection.h"
#include "app/platform/dialogs.h"
#include "app/state/app_state.h"
#include "app/ui/fonts.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/theme.h"

namespace marlix::app {

QWidget* detailSection(const QString& title, QWidget* content) {
  // The box is created under the content's current parent and then becomes the content's parent,
  // so ownership passes through the box.
  auto* box = new QWidget(content->parentWidget());
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* heading = new QLabel(title.toUpper(), box);
  heading->setFont(Fonts::system(10, QFont::DemiBold));
  setTextColor(heading, Theme::marlixDimtext());
  layout->addWidget(heading);
  content->setParent(box);
  layout->addWidget(content);
  return box;
}

QLabel* dimText(const QString& text, int points, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(Fonts::system(points));
  label->setWordWrap(true);
  setTextColor(label, Theme::marlixDimtext());
  return label;
}

void clearRows(QVBoxLayout* layout) {
  // takeAt(0) removes items from the front until it returns null. deleteLater defers deletion to
  // the event loop, so a widget that is still inside one of its own handlers survives until that
  // handler returns.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
}

void confirmEngineRestart(QObject* context, Dialogs& dialogs, QPointer<AppState> state,
                          QSharedPointer<Connection> connection, std::function<void()> answered) {
  QPointer<QObject> alive(context);
  dialogs.confirm({QStringLiteral("Restart remote MarlixSQL engine?"), QString(),
                   QStringLiteral("Restart Remote Engine")},
                  [alive, state, connection = std::move(connection),
                   answered = std::move(answered)](bool confirmed) {
                    // answered runs before the restart request, and it also runs on a cancel.
                    if (!alive) return;
                    answered();
                    if (confirmed && state) state->restartRemoteEngine(connection);
                  });
}

}  // namespace marlix::app
