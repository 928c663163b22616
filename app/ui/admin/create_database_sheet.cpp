/*
 * A modal dialog that collects a database name and passes the text, untrimmed, to
 * AppState::createDatabase together with the connection it was opened for. A lambda wired in the
 * constructor keeps Create enabled only while the trimmed text is non-empty. Three routes reach
 * submit: the Create button, Return in the name field (caught by eventFilter), and Return anywhere
 * else (caught by keyPressEvent, which checks the button first). submit always calls accept, so
 * the dialog closes after every attempt.
 */
#include "app/ui/admin/create_database_sheet.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/white_space.h"
#include "app/state/app_state.h"
#include "app/ui/admin/sheet_frame.h"
#include "app/ui/fonts.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/theme.h"

namespace marlix::app {

namespace {

// The main-keyboard Return key and the keypad Enter key both count as submitting keys.
bool isReturn(const QKeyEvent* key) {
  return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

}  // namespace

CreateDatabaseSheet::CreateDatabaseSheet(AppState* state, QSharedPointer<Connection> connection,
                                         QWidget* parent)
    : QDialog(parent), state_(state), connection_(std::move(connection)) {
  setObjectName(QStringLiteral("CreateDatabaseSheet"));
  setWindowTitle(QStringLiteral("Create Database"));
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);

  column->addWidget(sheetHeader(QStringLiteral("Create Database"),
                                QStringLiteral("cylinder.split.1x2"), connection_->displayName(),
                                this));

  name_ = new QLineEdit(this);
  name_->setPlaceholderText(QStringLiteral("Database name"));
  name_->setAccessibleName(QStringLiteral("Database name"));
  // The dialog filters the field's own events, so Return typed there reaches eventFilter before
  // the line edit or the dialog handles it.
  name_->installEventFilter(this);
  column->addWidget(name_);

  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  // Auto-default is off on both buttons, so Return is not turned into a default-button click; the
  // dialog's own key handling decides instead.
  cancel->setAutoDefault(false);
  create_ = new QPushButton(QStringLiteral("Create"), this);
  create_->setAutoDefault(false);
  setTextColor(create_, Theme::marlixCyan());
  column->addLayout(sheetButtonRow(cancel, create_));

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(create_, &QPushButton::clicked, this, &CreateDatabaseSheet::submit);
  // Example: the text "  " trims to empty, so Create is disabled; " sales " trims to "sales", so
  // Create is enabled, yet submit still hands on the untrimmed text.
  const auto follow = [this] { create_->setEnabled(!trimWhiteSpace(name_->text()).isEmpty()); };
  connect(name_, &QLineEdit::textChanged, this, follow);
  // Called once by hand because textChanged has not fired yet; this leaves Create disabled for the
  // empty field.
  follow();
  fitSheetHeight(*this);
}

void CreateDatabaseSheet::submit() {
  // The operation trims, validates and reports; the sheet closes either way.
  if (state_) state_->createDatabase(name_->text(), connection_);
  // accept() runs even when the state has gone away, so the dialog still closes.
  accept();
}

bool CreateDatabaseSheet::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses on the name field are taken here, and Create's enabled state is not checked,
  // so an empty name is still submitted from the field.
  if (watched == name_ && event->type() == QEvent::KeyPress &&
      isReturn(static_cast<QKeyEvent*>(event))) {
    submit();
    return true;  // consumed: the sheet's own Return must not submit it again
  }
  return QDialog::eventFilter(watched, event);
}

// Return arriving from any other widget submits only while Create is enabled, and it is swallowed
// either way instead of reaching QDialog's own Return handling.
void CreateDatabaseSheet::keyPressEvent(QKeyEvent* event) {
  if (isReturn(event)) {
    if (create_->isEnabled()) submit();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace marlix::app
