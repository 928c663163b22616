/*
 * A dialog that collects a backup file, a target database name and a drop option, then passes them
 * to AppState::restoreDatabaseSQL. chooseBackupFile() fills selectedFile_ from an asynchronous
 * file panel, and refresh() updates the file label and enables Restore. submit() counts the tables
 * the restore would drop with tablesDropped(): at zero it restores at once, otherwise it asks
 * through Dialogs and restores only on confirmation. Return is handled in two places, eventFilter
 * for the name field and keyPressEvent for the rest, with different gates.
 */
#include "app/ui/admin/restore_database_sheet.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/white_space.h"
#include "app/platform/dialogs.h"
#include "app/platform/file_dialogs.h"
#include "app/state/app_state.h"
#include "app/ui/admin/sheet_frame.h"
#include "app/ui/elided_label.h"
#include "app/ui/fonts.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/theme.h"

namespace marlix::app {

namespace {

// Treats the main Return key and the keypad Enter key alike.
bool isReturn(const QKeyEvent* key) {
  return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

QLabel* blockTitle(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(Fonts::system(11, QFont::Medium));
  setTextColor(label, Theme::marlixSubtext());
  return label;
}

}  // namespace

RestoreDatabaseSheet::RestoreDatabaseSheet(AppState* state, FileDialogs* fileDialogs,
                                           Dialogs* dialogs, QSharedPointer<Connection> connection,
                                           const QString& defaultDatabaseName, QWidget* parent)
    : QDialog(parent),
      state_(state),
      fileDialogs_(fileDialogs),
      dialogs_(dialogs),
      connection_(std::move(connection)) {
  setObjectName(QStringLiteral("RestoreDatabaseSheet"));
  setWindowTitle(QStringLiteral("Restore SQL Backup"));
  // The width is fixed here; fitSheetHeight at the end of the constructor sets the height.
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);

  column->addWidget(sheetHeader(QStringLiteral("Restore SQL Backup"),
                                QStringLiteral("arrow.clockwise.circle"),
                                connection_->displayName(), this));

  auto* fileBlock = new QVBoxLayout;
  fileBlock->setSpacing(6);
  fileBlock->addWidget(blockTitle(QStringLiteral("Backup file"), this));
  auto* fileRow = new QHBoxLayout;
  fileRow->setSpacing(8);
  file_ = new ElidedLabel(QString(), Qt::ElideMiddle, this);
  file_->setObjectName(QStringLiteral("BackupFile"));
  file_->setFont(Fonts::monospaced(12));
  auto* choose = new QPushButton(QStringLiteral("Choose..."), this);
  // No button is auto-default, so Return never clicks one; keyPressEvent and eventFilter decide
  // what Return does.
  choose->setAutoDefault(false);
  fileRow->addWidget(file_, 1);
  fileRow->addWidget(choose);
  fileBlock->addLayout(fileRow);
  column->addLayout(fileBlock);

  auto* targetBlock = new QVBoxLayout;
  targetBlock->setSpacing(6);
  targetBlock->addWidget(blockTitle(QStringLiteral("Target database"), this));
  name_ = new QLineEdit(defaultDatabaseName, this);
  name_->setPlaceholderText(QStringLiteral("Database name"));
  name_->setAccessibleName(QStringLiteral("Database name"));
  // Return in the name field goes through eventFilter, which calls submit() without checking
  // whether Restore is enabled.
  name_->installEventFilter(this);
  targetBlock->addWidget(name_);
  column->addLayout(targetBlock);

  replace_ = new QCheckBox(QStringLiteral("Drop existing tables before restore"), this);
  replace_->setFont(Fonts::system(12));
  // The drop option starts checked, so a target the profile lists with tables asks before
  // restoring.
  replace_->setChecked(true);
  setTextColor(replace_, Theme::marlixText());
  column->addWidget(replace_);

  auto* note = new QLabel(
      QStringLiteral("Restores table definitions and row INSERT statements from a MarlixSQL SQL "
                     "backup. Physical backup, WAL archive restore, roles, permissions, and "
                     "point-in-time recovery are not included yet."),
      this);
  note->setFont(Fonts::system(11));
  note->setWordWrap(true);
  setTextColor(note, Theme::marlixDimtext());
  column->addWidget(note);

  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setAutoDefault(false);
  restore_ = new QPushButton(QStringLiteral("Restore"), this);
  restore_->setAutoDefault(false);
  setTextColor(restore_, Theme::marlixCyan());
  column->addLayout(sheetButtonRow(cancel, restore_));

  connect(choose, &QPushButton::clicked, this, &RestoreDatabaseSheet::chooseBackupFile);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(restore_, &QPushButton::clicked, this, &RestoreDatabaseSheet::submit);
  // Each edit of the name re-evaluates whether Restore is enabled.
  connect(name_, &QLineEdit::textChanged, this, &RestoreDatabaseSheet::refresh);
  // The first refresh shows "No file selected" and leaves Restore disabled.
  refresh();
  // The height fitter is set up after every widget is in the layout.
  fitSheetHeight(*this);
}

void RestoreDatabaseSheet::chooseBackupFile() {
  if (!fileDialogs_) return;
  // The panel answers later; the QPointer turns null if the sheet has been destroyed by then.
  QPointer<RestoreDatabaseSheet> self(this);
  fileDialogs_->chooseOpenFile({QStringLiteral("Choose MarlixSQL SQL Backup"),
                                QString(),
                                {QStringLiteral("sql"), QStringLiteral("txt")}},
                               [self](std::optional<QString> path) {
                                 if (!self || !path)
                                   return;  // cancelled: the earlier choice stands
                                 self->selectedFile_ = *path;
                                 self->refresh();
                               });
}

qsizetype RestoreDatabaseSheet::tablesDropped(const Connection& connection, const QString& target,
                                              bool dropExisting) {
  // With the option unchecked nothing is dropped, so submit() asks nothing.
  if (!dropExisting) return 0;
  // The same match the restore script makes: the trimmed name, exactly.
  const QString name = trimWhiteSpace(target);
  // Only databases the profile lists count: " sales " is trimmed to "sales" and, if listed with 3
  // tables, gives 3; an unlisted name gives 0.
  for (const DatabaseObject& d : connection.databases())
    if (d.name == name) return d.tables.size();
  return 0;
}

void RestoreDatabaseSheet::submit() {
  // Without a file, submit does nothing, even from Return in the name field.
  if (!selectedFile_) return;
  const qsizetype dropped = tablesDropped(*connection_, name_->text(), replace_->isChecked());
  // With nothing to drop, the restore runs without a prompt.
  if (dropped == 0) return restore();
  if (!dialogs_) return;  // nothing is dropped without asking
  const QString name = trimWhiteSpace(name_->text());
  // For example, 3 gives "3 tables": the title reads "Drop 3 tables in sales?", the pronoun is
  // "them" and the button reads "Drop Tables and Restore".
  const QString count =
      dropped == 1 ? QStringLiteral("1 table") : QStringLiteral("%1 tables").arg(dropped);
  QPointer<RestoreDatabaseSheet> self(this);
  dialogs_->confirm(
      {QStringLiteral("Drop %1 in %2?").arg(count, name),
       QStringLiteral("Restoring into %1 first drops its %2 with every row in %3, whatever the "
                      "backup file holds. This cannot be undone.")
           .arg(name, count, dropped == 1 ? QStringLiteral("it") : QStringLiteral("them")),
       dropped == 1 ? QStringLiteral("Drop Table and Restore")
                    : QStringLiteral("Drop Tables and Restore")},
      [self](bool confirmed) {
        // A declined prompt sends nothing and leaves the sheet open with its choices.
        if (self && confirmed) self->restore();
      });
}

void RestoreDatabaseSheet::restore() {
  // The operation trims and validates the name; the sheet closes either way.
  if (state_)
    state_->restoreDatabaseSQL(*selectedFile_, name_->text(), connection_, replace_->isChecked());
  // The sheet is accepted even when state_ is null and nothing was sent.
  accept();
}

bool RestoreDatabaseSheet::eventFilter(QObject* watched, QEvent* event) {
  // Only a Return or Enter key press in the name field is taken; every other event passes on.
  if (watched == name_ && event->type() == QEvent::KeyPress &&
      isReturn(static_cast<QKeyEvent*>(event))) {
    submit();
    return true;  // consumed: the sheet's own Return must not submit again
  }
  return QDialog::eventFilter(watched, event);
}

void RestoreDatabaseSheet::keyPressEvent(QKeyEvent* event) {
  if (isReturn(event)) {
    // Elsewhere, Return submits only while Restore is enabled, and it is consumed either way.
    if (restore_->isEnabled()) submit();
    return;
  }
  // Other keys go to QDialog, so Escape still rejects the sheet.
  QDialog::keyPressEvent(event);
}

void RestoreDatabaseSheet::refresh() {
  // Only the file name is shown; middle elision keeps both its start and its extension visible.
  file_->setFullText(selectedFile_ ? QFileInfo(*selectedFile_).fileName()
                                   : QStringLiteral("No file selected"));
  setTextColor(file_, selectedFile_ ? Theme::marlixText() : Theme::marlixDimtext());
  // Restore needs a chosen file and a name that is not blank after trimming.
  restore_->setEnabled(selectedFile_.has_value() && !trimWhiteSpace(name_->text()).isEmpty());
}

}  // namespace marlix::app
