// Disclosure: a header row with a turning chevron over content that is shown
// only while open. The content is built by its factory the first time the
// disclosure opens, not before. openChanged is emitted on every change of the
// open state, by the user's click or by setOpen, and never for the state the
// disclosure starts in.
#pragma once

#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace marlix::app {

class DisclosureHeader;

class Disclosure : public QWidget {
  Q_OBJECT
 public:
  using ContentFactory = std::function<QWidget*()>;

  // `label`: the header's own widget (taken over); `content`: makes the content.
  Disclosure(QWidget* label, ContentFactory content, bool open = false, QWidget* parent = nullptr);

  bool isOpen() const { return open_; }
  void setOpen(bool open);
  // The content, or null while it was never opened.
  QWidget* content() const { return content_; }
  QWidget* label() const { return label_; }

 Q_SIGNALS:
  void openChanged(bool open);

 private:
  void build();

  QWidget* label_;
  ContentFactory factory_;
  QWidget* content_ = nullptr;  // made by factory_, owned through box_
  QWidget* box_ = nullptr;      // the indented holder shown while open
  DisclosureHeader* header_;
  QVBoxLayout* layout_;
  bool open_;
};

}  // namespace marlix::app
