/*
 * Gives segment buttons and their picker container their accessible roles through one
 * accessibility factory. Qt installs the factory the first time a SegmentButton is built or
 * markSegmentGroup() runs. The factory answers for SegmentButton objects with a radio-button
 * interface, and for plain widgets that carry the group property with a grouping interface. Every
 * other object is left to Qt's default interfaces.
 */
#include "app/ui/segment_button.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace marlix::app {

namespace {

// Dynamic property that markSegmentGroup() sets and the factory reads to recognise a picker
// container.
const char kGroupProperty[] = "segmentGroup";

class SegmentAccessible : public QAccessibleWidget {
 public:
  explicit SegmentAccessible(QAbstractButton* button)
      : QAccessibleWidget(button, QAccessible::RadioButton) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
      QString shown = button()->text();
      // Strips mnemonic markers the way a button shows them. Each "&&" is parked as a placeholder,
      // each remaining '&' is dropped, and the placeholder turns back into '&'. So "Save && &Quit"
      // reads "Save & Quit".
      return shown.replace(QLatin1String("&&"), QLatin1String("\x01"))
          .remove(QLatin1Char('&'))
          .replace(QLatin1Char('\x01'), QLatin1Char('&'));
    }
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = button()->isChecked();
    return s;
  }

  QStringList actionNames() const override {
    if (!button()->isEnabled()) return {};
    return {pressAction(), toggleAction()};
  }

  // Both select the segment; a radio button cannot be cleared by its own action.
  void doAction(const QString& action) override {
    // A disabled segment ignores actions. Unknown action names do nothing.
    if (button()->isEnabled() && (action == pressAction() || action == toggleAction()))
      button()->setChecked(true);
  }

 private:
  QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// Qt calls the factory with each class name up the object's meta-object chain. A widget subclass
// therefore reaches the "QWidget" test too, but it matches only when it carries the group
// property.
QAccessibleInterface* segmentFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("marlix::app::SegmentButton"))
    return new SegmentAccessible(static_cast<QAbstractButton*>(object));
  if (className == QLatin1String("QWidget") && object->isWidgetType() &&
      object->property(kGroupProperty).toBool())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
  return nullptr;
}

void installFactoryOnce() {
  // A function-local static is initialised exactly once, even across threads, so the factory is
  // never installed twice.
  static const bool installed = (QAccessible::installFactory(&segmentFactory), true);
  (void)installed;
}

}  // namespace

SegmentButton::SegmentButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  installFactoryOnce();
  setCheckable(true);
  setAutoDefault(false);
}

void markSegmentGroup(QWidget* container, const QString& name) {
  installFactoryOnce();
  container->setProperty(kGroupProperty, true);
  container->setAccessibleName(name);
}

}  // namespace marlix::app
