// The pieces the engine detail sheet's panels share: the titled section, the
// dim note, emptying a list of rows, presenting a sheet at most once, and the
// engine restart confirmation the sidebar's panel asks too. Widgets only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <functional>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace marlix::app {

class AppState;
class Connection;
class Dialogs;

// `content` under its upper-case title, 8 apart; the box takes `content`'s parent.
QWidget* detailSection(const QString& title, QWidget* content);

// Wrapping text at `points` in marlixDimtext.
QLabel* dimText(const QString& text, int points, QWidget* parent);

// Removes every item of `layout`, deleting its widgets later.
void clearRows(QVBoxLayout* layout);

// Opens `sheet` window-modal and deleted on close, held in `slot`; the slot
// is the "showing" flag and empties as the sheet finishes, not when it is
// deleted later. `slot` must outlive `context`'s connections.
template <class Sheet>
void presentSheet(QObject* context, QPointer<Sheet>& slot, Sheet* sheet) {
  slot = sheet;
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(sheet, &QDialog::finished, context, [&slot, sheet] {
    if (slot == sheet) slot = nullptr;
  });
  sheet->open();
}

// Asks "Restart remote MarlixSQL engine?"; "Restart Remote Engine" restarts
// `connection`'s engine through `state`. `answered` runs on any answer
// while `context` lives; nothing runs after it is gone.
void confirmEngineRestart(QObject* context, Dialogs& dialogs, QPointer<AppState> state,
                          QSharedPointer<Connection> connection, std::function<void()> answered);

}  // namespace marlix::app
