/*
 * Shows why a run failed. setMessage cuts the message to a head of at most kShownCharacters,
 * derives the headline, location and hint from that head alone, and keeps the whole text for the
 * copy button. The static helpers depend only on the text passed in and need no widget. Both
 * patterns are built once, on first use.
 */
#include "app/ui/workspace/error_detail_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/ui/fonts.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/theme.h"
#include "app/ui/workspace/workspace_style.h"

namespace marlix::app {
namespace {

// Case-sensitive and with no word boundary, so "that 3:15" matches as well as "at 3:15".
const QRegularExpression& positionPattern() {
  static const QRegularExpression pattern(QStringLiteral("at \\d+:\\d+"));
  return pattern;
}

// The server's lexer and parser write "lex error at L:C: ..." and
// "parse error at L:C: ...".
const QRegularExpression& syntaxErrorPattern() {
  // The word boundary keeps, for example, "reparse error at 1:2" from matching.
  static const QRegularExpression pattern(QStringLiteral("\\b(?:lex|parse) error at \\d+:\\d+"));
  return pattern;
}

}  // namespace

ErrorDetailView::ErrorDetailView(QWidget* parent)
    : QWidget(parent),
      headline_(styledLabel(QString(), Fonts::system(13, QFont::DemiBold), Theme::marlixText())),
      location_(styledLabel(QString(), Fonts::monospaced(12), Theme::marlixSubtext())),
      suggestion_(styledLabel(QString(), Fonts::system(12), Theme::marlixSubtext())),
      message_(styledLabel(QString(), Fonts::monospaced(12), Theme::marlixRed())) {
  setObjectName(QStringLiteral("ErrorDetailView"));
  fillBackground(this, Theme::marlixBg());
  headline_->setObjectName(QStringLiteral("ErrorHeadline"));
  location_->setObjectName(QStringLiteral("ErrorLocation"));
  suggestion_->setObjectName(QStringLiteral("ErrorSuggestion"));
  message_->setObjectName(QStringLiteral("ErrorMessage"));
  // Plain text keeps markup in a server's message from being rendered; selectable text lets it be
  // copied in part.
  for (QLabel* label : {location_, suggestion_, message_}) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setTextFormat(Qt::PlainText);
  }
  headline_->setTextFormat(Qt::PlainText);
  suggestion_->setWordWrap(true);
  message_->setWordWrap(true);

  QVBoxLayout* stack = makeScrollingColumn(this, 10);
  stack->addLayout(makeSymbolLine(QStringLiteral("exclamationmark.triangle.fill"),
                                  Theme::marlixRed(), 14, headline_, 8));
  stack->addWidget(location_);
  stack->addWidget(suggestion_);
  stack->addWidget(message_);
  copyWhole_ = makeTextButton(QStringLiteral("Copy Whole Error"), Theme::marlixCyan(), this);
  copyWhole_->setObjectName(QStringLiteral("CopyWholeError"));
  // Shown only when setMessage finds the message longer than its shown head.
  copyWhole_->setVisible(false);
  connect(copyWhole_, &QPushButton::clicked, this,
          [this] { QGuiApplication::clipboard()->setText(whole_); });
  stack->addWidget(copyWhole_, 0, Qt::AlignLeft);
  stack->addStretch(1);
}

void ErrorDetailView::setMessage(const QString& message) {
  // A server may send megabytes of error text: laid out whole, a label
  // takes seconds to minutes. The head is shown, read for the headline, the
  // place and the hint, and the whole text is a click away on the clipboard.
  const QString head = shortened(message);
  headline_->setText(headline(head));
  const auto where = location(head);
  location_->setText(where.value_or(QString()));
  location_->setVisible(where.has_value());
  const auto hint = suggestion(head);
  suggestion_->setText(hint.value_or(QString()));
  suggestion_->setVisible(hint.has_value());
  message_->setText(head);
  whole_ = message;
  // A message of exactly 10000 characters is shown whole and hides the button; at 10001 the head
  // gains a suffix and the sizes differ.
  copyWhole_->setVisible(head.size() != message.size());
}

QString ErrorDetailView::shortened(const QString& message) {
  // Example: a message of 12000 characters becomes its first 10000 plus "… (2000 more
  // characters)".
  if (message.size() <= kShownCharacters) return message;
  // Never between the two halves of a surrogate pair.
  qsizetype cut = kShownCharacters;
  // If index 9999 holds a high surrogate, the cut moves to 9999 so the pair stays whole, and the
  // suffix then counts 2001 more.
  if (message.at(cut - 1).isHighSurrogate()) --cut;
  return message.left(cut) + QStringLiteral("… (%1 more characters)").arg(message.size() - cut);
}

QString ErrorDetailView::headline(const QString& message) {
  // Lower-casing makes "Parser Error" match; the syntax pattern itself is case-sensitive.
  if (message.toLower().contains(QStringLiteral("parser error")) ||
      syntaxErrorPattern().match(message).hasMatch())
    return QStringLiteral("SQL parser error");
  return QStringLiteral("Query failed");
}

std::optional<QString> ErrorDetailView::location(const QString& message) {
  const QRegularExpressionMatch match = positionPattern().match(message);
  if (!match.hasMatch()) return std::nullopt;
  // captured(0) is the whole match: "parse error at 3:15: bad" gives "Location: at 3:15".
  return QStringLiteral("Location: ") + match.captured(0);
}

std::optional<QString> ErrorDetailView::suggestion(const QString& message) {
  const QString lower = message.toLower();
  // The rules are tried in order on lower-cased text, and the first match wins.
  if (lower.contains(QStringLiteral("expected table")) &&
      lower.contains(QStringLiteral("database")))
    return QStringLiteral(
        "`CREATE DATABASE` is supported only on current engine builds. Rebuild/reinstall the "
        "package if this came "
        "from an older daemon.");
  if (lower.contains(QStringLiteral("invalid marlixsql username or password")))
    return QStringLiteral(
        "The saved username or password does not match the running server. Update the connection "
        "password from "
        "install-credentials.txt.");
  if (lower.contains(QStringLiteral("no active connection")))
    return QStringLiteral("Connect to a server in the sidebar before executing this query.");
  return std::nullopt;
}

}  // namespace marlix::app
