#pragma once
// A floating panel inside a window has no caption for the system to move it by: pressing the left
// mouse button on its title, its text or its body and dragging moves it instead.
#include <QObject>
#include <QPoint>
#include <initializer_list>

class QWidget;

namespace orv {

class DragByBody : public QObject {
 public:
  // `panel` moves, and owns the filter; a press on any of `handles` starts the move.
  DragByBody(QWidget* panel, std::initializer_list<QWidget*> handles);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* panel_;
  QPoint grip_;  // where the press was, relative to the panel's position
};

}  // namespace orv
