/*
 * Moves a panel while the left button is dragged on any handle widget. The press stores the offset
 * between the cursor and the panel's position. Each move with the button held places the panel at
 * the cursor minus that offset.
 */
#include "muxdesk/drag_by_body.h"

#include <QMouseEvent>
#include <QWidget>

namespace orv {

DragByBody::DragByBody(QWidget* panel, std::initializer_list<QWidget*> handles) : QObject(panel), panel_(panel) {
  for (QWidget* w : handles) w->installEventFilter(this);
}

bool DragByBody::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton) grip_ = mouse->globalPosition().toPoint() - panel_->pos();
  } else if (event->type() == QEvent::MouseMove) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->buttons() & Qt::LeftButton) {
      panel_->move(mouse->globalPosition().toPoint() - grip_);
      // The move is consumed, so the handle itself does not also react to the drag.
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace orv
