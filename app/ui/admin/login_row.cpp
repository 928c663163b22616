/*
 * Builds one row of a login list from a single login record. The row has a person icon, the name
 * with a status badge, a details line, a role drop-down, and icon buttons to unlock (only when
 * locked), enable or disable, reset the password and drop the login. Every button and every
 * changing role pick only calls the matching closure in Actions, and an empty closure is ignored.
 * The static functions badge, detailItems and isProtected work out what is shown. The clock is
 * read once, while the row is built. The "sa" login gets a checkmark icon, and its role picker,
 * toggle button and drop button are disabled.
 */
#include "app/ui/admin/login_row.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/ui/admin/login_role_entries.h"
#include "app/ui/elided_label.h"
#include "app/ui/fonts.h"
#include "app/ui/icon_button.h"
#include "app/ui/icons.h"
#include "app/ui/theme.h"

namespace marlix::app {
namespace {

// Only the WindowText colour of the palette is changed, which is the colour a QLabel draws its
// text in.
void setLabelColour(QLabel* label, const QColor& colour) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
}

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  setLabelColour(label, colour);
  return label;
}

}  // namespace

// The checks run in order, and the first match wins. A login that is both disabled and locked
// shows DISABLED. A locked login whose password has also expired shows LOCKED.
LoginRow::Badge LoginRow::badge(const ServerLoginObject& login, const Clock& clock) {
  if (login.isDisabled) return {QStringLiteral("DISABLED"), Theme::marlixRed()};
  if (login.isLocked(clock)) return {QStringLiteral("LOCKED"), Theme::marlixRed()};
  if (login.isPasswordExpired(clock)) return {QStringLiteral("EXPIRED"), Theme::systemGreen()};
  return {QStringLiteral("ACTIVE"), Theme::systemGreen()};
}

// For example, role "developer", 3 failures, updatedAt "x" and an empty expiry give ["developer",
// "3 failed", "updated x"]. The role always comes first, even when it is empty.
QStringList LoginRow::detailItems(const ServerLoginObject& login) {
  QStringList items{login.role};
  // A count of zero or below is left out.
  if (login.failedLoginCount >= 1)
    items.append(QString::number(login.failedLoginCount) + QStringLiteral(" failed"));
  if (!login.updatedAt.isEmpty()) items.append(QStringLiteral("updated ") + login.updatedAt);
  if (!login.passwordExpiresAt.isEmpty())
    items.append(QStringLiteral("expires ") + login.passwordExpiresAt);
  return items;
}

bool LoginRow::isProtected(const ServerLoginObject& login) {
  // The comparison is exact and case-sensitive, so "SA" or "Sa" is not protected.
  return login.name == QLatin1String("sa");
}

LoginRow::LoginRow(ServerLoginObject login, Actions actions, const Clock& clock, QWidget* parent)
    : QFrame(parent), login_(std::move(login)), actions_(std::move(actions)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setObjectName(QStringLiteral("LoginRow"));
  setAccessibleName(login_.name);
  const bool sa = isProtected(login_);
  // The lock state is fixed when the row is built. A login that unlocks later keeps its unlock
  // button until the row is rebuilt.
  const bool locked = login_.isLocked(clock);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 7, 10, 7);
  row->setSpacing(8);

  personIcon_ = new QLabel(this);
  const QString person = sa ? QStringLiteral("person.crop.circle.badge.checkmark")
                            : QStringLiteral("person.crop.circle");
  personIcon_->setPixmap(Icons::pixmap(person, Theme::marlixCyan(), 13));
  // The object name records which symbol is shown, and it can be read through personIcon().
  personIcon_->setObjectName(person);
  row->addWidget(personIcon_, 0, Qt::AlignVCenter);

  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  auto* first = new QHBoxLayout;
  first->setSpacing(6);
  // The name and the details give way at a narrow width, shortened with "…";
  // the picker and the buttons stay whole. The tool tips keep the full texts.
  auto* name = new ElidedLabel(login_.name, Qt::ElideRight, this);
  name->setObjectName(QStringLiteral("LoginName"));
  name->setFont(Fonts::system(12, QFont::Medium));
  name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);  // whole while there is room
  setLabelColour(name, Theme::marlixText());
  first->addWidget(name);
  const Badge b = badge(login_, clock);
  badge_ = textLabel(b.text, Fonts::system(9, QFont::DemiBold), b.colour, this);
  first->addWidget(badge_);
  // The stretch keeps the badge right after the name rather than pushing it to the right edge.
  first->addStretch(1);
  text->addLayout(first);
  // The items are joined with two spaces, so the tool tip and the elided text show them on one
  // line.
  details_ = new ElidedLabel(detailItems(login_).join(QStringLiteral("  ")), Qt::ElideRight, this);
  details_->setObjectName(QStringLiteral("LoginDetails"));
  details_->setFont(Fonts::monospaced(10));
  setLabelColour(details_, Theme::marlixDimtext());
  text->addWidget(details_);
  row->addLayout(text, 1);

  rolePicker_ = new QComboBox(this);
  rolePicker_->setAccessibleName(QStringLiteral("Role"));
  rolePicker_->setToolTip(QStringLiteral("Login role"));
  rolePicker_->setFixedWidth(kRolePickerWidth);
  rolePicker_->setFont(Fonts::system(11));  // "Security Admin" fits the fixed width
  rolePicker_->setEnabled(!sa);
  {
    // Without the blocker, the first addItem() into the empty box would set index 0 and emit
    // currentIndexChanged.
    const QSignalBlocker quiet(rolePicker_);
    for (const LoginRoleEntry& e : loginRoleEntries()) rolePicker_->addItem(e.label, e.value);
  }
  showStoredRole();
  // Only a user's pick: activated, never currentIndexChanged (a reload that
  // rebuilds the row would otherwise send a role statement per login).
  connect(rolePicker_, &QComboBox::activated, this, [this](int index) {
    // The picked value is read before showStoredRole() moves the selection back to the stored
    // role.
    const QString value = rolePicker_->itemData(index).toString();
    // The picker keeps showing the stored role until the list is reloaded.
    showStoredRole();
    // Picking the role the login already has sends nothing.
    if (value == login_.role) return;
    // An unset onRoleChange makes the pick have no effect beyond the display.
    if (actions_.onRoleChange) actions_.onRoleChange(value);
  });
  row->addWidget(rolePicker_, 0, Qt::AlignVCenter);

  auto addButton = [&](const QString& symbol, const QString& tip,
                       const std::function<void()>& action) {
    auto* button = new IconButton(symbol, Theme::marlixText(), tip, 13, this);
    // The closure is captured by value, so each button keeps its own copy. A button whose closure
    // is empty does nothing when clicked.
    connect(button, &QToolButton::clicked, this, [action] {
      if (action) action();
    });
    row->addWidget(button, 0, Qt::AlignVCenter);
    return button;
  };
  // For a login that is not locked, unlock_ stays null and no button is added.
  if (locked)
    unlock_ =
        addButton(QStringLiteral("lock.open"), QStringLiteral("Unlock login"), actions_.onUnlock);
  // Both directions use the same onToggleEnabled closure; only the icon and tool tip show whether
  // it enables or disables the login.
  toggle_ = login_.isDisabled
                ? addButton(QStringLiteral("person.crop.circle.badge.checkmark"),
                            QStringLiteral("Enable login"), actions_.onToggleEnabled)
                : addButton(QStringLiteral("person.crop.circle.badge.xmark"),
                            QStringLiteral("Disable login"), actions_.onToggleEnabled);
  toggle_->setEnabled(!sa);
  reset_ =
      addButton(QStringLiteral("key"), QStringLiteral("Reset password"), actions_.onResetPassword);
  drop_ = addButton(QStringLiteral("trash"),
                    sa ? QStringLiteral("The sa login cannot be dropped from the GUI")
                       : QStringLiteral("Drop login"),
                    actions_.onDrop);
  // The icon is drawn again in red, in place of the text colour the button was created with.
  drop_->setSymbol(QStringLiteral("trash"), Theme::marlixRed());  // destructive
  // For "sa" the button is shown disabled, and its tool tip says why.
  drop_->setEnabled(!sa);
}

void LoginRow::showStoredRole() {
  // The blocker keeps this reset from firing the index signals. The activated handler runs only
  // for user picks and calls this method itself.
  const QSignalBlocker quiet(rolePicker_);
  // -1 (no selection) for a role outside the entries; the second line still
  // shows the stored value.
  rolePicker_->setCurrentIndex(rolePicker_->findData(login_.role));
}

QStringList LoginRow::detailTexts() const { return detailItems(login_); }

// Paints the row's background as a rounded rectangle with 5-pixel corners, antialiased, in the
// elevated colour at 45% opacity. The translucent-background attribute set in the constructor lets
// the parent show through at the corners. QFrame then paints on top.
void LoginRow::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = Theme::marlixElevated();
  fill.setAlphaF(0.45f);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 5, 5);
  painter.fillPath(path, fill);
  QFrame::paintEvent(event);
}

}  // namespace marlix::app
