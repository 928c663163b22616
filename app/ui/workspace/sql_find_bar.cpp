/*
 * Drives an incremental search over a QPlainTextEdit. Typing in the field searches again from
 * anchor_, the position where the search began, while the buttons and Enter search from the
 * current selection and then move anchor_ to the new match. findFrom does every search through
 * QTextDocument::find, wraps once to the opposite end, and only ever changes the editor's
 * selection. The field's event filter takes Escape and Enter, and setHasMatch restyles the field
 * through a dynamic property.
 */
#include "app/ui/workspace/sql_find_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTextDocument>
#include <QToolButton>

namespace marlix::app {

SQLFindBar::SQLFindBar(QPlainTextEdit* editor)
    : QFrame(editor), editor_(editor), field_(new QLineEdit(this)) {
  setObjectName(QStringLiteral("SQLFindBar"));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  field_->setPlaceholderText(tr("Find"));
  field_->setClearButtonEnabled(true);
  field_->setMinimumWidth(180);
  field_->installEventFilter(this);

  // Each button shows one glyph; its accessible name says what it does.
  auto button = [this](const QString& text, const QString& name, const QString& tip, auto slot) {
    auto* b = new QToolButton(this);
    b->setText(text);
    b->setAccessibleName(name);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    connect(b, &QToolButton::clicked, this, slot);
    return b;
  };
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 4, 4, 4);
  row->setSpacing(2);
  row->addWidget(field_);
  row->addWidget(button(QStringLiteral("\u2191"), tr("Previous Match"),
                        tr("Previous match (Shift+Enter)"), &SQLFindBar::findPrevious));
  row->addWidget(button(QStringLiteral("\u2193"), tr("Next Match"), tr("Next match (Enter)"),
                        &SQLFindBar::findNext));
  row->addWidget(button(QStringLiteral("\u00D7"), tr("Close Find Bar"), tr("Close (Escape)"),
                        &SQLFindBar::close));

  // textEdited fires only when the user types, so text set in code starts no search; each
  // keystroke searches again from anchor_, so going from "SE" to "SEL" keeps the match at the same
  // place instead of jumping ahead.
  connect(field_, &QLineEdit::textEdited, this, [this] { findFrom(anchor_, false); });
  hide();
}

void SQLFindBar::open() {
  anchor_ = editor_->textCursor().selectionStart();
  show();
  raise();
  field_->setFocus(Qt::ShortcutFocusReason);
  field_->selectAll();
}

void SQLFindBar::close() {
  hide();
  editor_->setFocus(Qt::OtherFocusReason);
}

void SQLFindBar::findNext() {
  // Starting at the selection's end skips the match already selected; anchor_ then follows the new
  // match, so further typing refines from there.
  findFrom(editor_->textCursor().selectionEnd(), false);
  anchor_ = editor_->textCursor().selectionStart();
}

void SQLFindBar::findPrevious() {
  findFrom(editor_->textCursor().selectionStart(), true);
  anchor_ = editor_->textCursor().selectionStart();
}

void SQLFindBar::findFrom(int position, bool backward) {
  const QString needle = field_->text();
  QTextDocument* document = editor_->document();
  // An emptied field puts the caret back at anchor_, drops the selection, and is not flagged as a
  // miss.
  if (needle.isEmpty()) {
    QTextCursor caret = editor_->textCursor();
    caret.setPosition(anchor_);
    editor_->setTextCursor(caret);
    setHasMatch(true);
    return;
  }
  const QTextDocument::FindFlags flags =
      backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
  QTextCursor from(document);
  // characterCount includes the final paragraph separator, so for "abc" it is 4 and the last valid
  // position is 3.
  from.setPosition(std::clamp(position, 0, document->characterCount() - 1));
  QTextCursor found = document->find(needle, from, flags);
  if (found.isNull()) {
    // When nothing lies after (or, backward, before) the position, one more search from the
    // opposite end still finds a match behind the caret.
    from.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
    found = document->find(needle, from, flags);
  }
  if (!found.isNull()) editor_->setTextCursor(found);
  setHasMatch(!found.isNull());
}

void SQLFindBar::setHasMatch(bool value) {
  if (hasMatch_ == value) return;
  hasMatch_ = value;
  // The theme colours a field without match through this property.
  field_->setProperty("noMatch", !value);
  // The style reads dynamic properties only on a repolish, so the noMatch colouring needs this
  // pair of calls.
  field_->style()->unpolish(field_);
  field_->style()->polish(field_);
}

bool SQLFindBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      close();
      // Returning true consumes the key, so the line edit never sees Escape or Enter.
      return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (key->modifiers() & Qt::ShiftModifier)
        findPrevious();
      else
        findNext();
      return true;
    }
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace marlix::app
