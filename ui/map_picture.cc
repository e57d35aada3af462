/*
 * Draws the map picture scaled to the widget's rectangle and hands Qt's mouse and key events to
 * the handlers the window sets. Positions are converted from pixels to twips, and buttons and keys
 * to the system's codes; a handler left empty makes its event do nothing.
 */
#include "ui/map_picture.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/layout_table.h"

namespace grd {
namespace {

int ButtonCode(Qt::MouseButtons buttons) {
  int code = 0;
  // The bits combine: left and right together give 3.
  if (buttons & Qt::LeftButton) code |= 1;
  if (buttons & Qt::RightButton) code |= 2;
  if (buttons & Qt::MiddleButton) code |= 4;
  return code;
}

}  // namespace

MapPictureWidget::MapPictureWidget(const QPixmap& picture, QWidget* parent)
    : QWidget(parent), picture_(picture) {
  // Strong focus lets a click or Tab give the widget key presses.
  setFocusPolicy(Qt::StrongFocus);
}

int MapPictureWidget::KeyCode(int qtKey) {
  switch (qtKey) {
    case Qt::Key_PageUp:
      return 33;
    case Qt::Key_PageDown:
      return 34;
    case Qt::Key_End:
      return 35;
    case Qt::Key_Home:
      return 36;
    case Qt::Key_Left:
      return 37;
    case Qt::Key_Up:
      return 38;
    case Qt::Key_Right:
      return 39;
    case Qt::Key_Down:
      return 40;
    default:
      // Any Qt key from Key_0 to Key_Z passes unchanged, so digits and capital letters keep their
      // ASCII codes.
      return (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_Z) ? qtKey : 0;
  }
}

void MapPictureWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A null pixmap paints nothing.
  if (!picture_.isNull()) painter.drawPixmap(rect(), picture_);
}

void MapPictureWidget::mousePressEvent(QMouseEvent* event) {
  if (onMouseDown) {
    // A press or release reports the one button that changed. A move reports the buttons held, so
    // a drag with left held reports 1.
    onMouseDown(ButtonCode(event->button()), event->position().x() * kTwipsPerPixel,
                event->position().y() * kTwipsPerPixel);
  }
}

void MapPictureWidget::mouseMoveEvent(QMouseEvent* event) {
  if (onMouseMove) {
    onMouseMove(ButtonCode(event->buttons()), event->position().x() * kTwipsPerPixel,
                event->position().y() * kTwipsPerPixel);
  }
}

void MapPictureWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (onMouseUp) {
    onMouseUp(ButtonCode(event->button()), event->position().x() * kTwipsPerPixel,
              event->position().y() * kTwipsPerPixel);
  }
}

void MapPictureWidget::keyPressEvent(QKeyEvent* event) {
  // Every key press reaches the handler, code 0 included.
  if (onKeyDown) onKeyDown(KeyCode(event->key()));
}

}  // namespace grd
