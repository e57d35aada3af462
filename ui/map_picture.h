// picPicture: the area map, drawn at its natural size, the parent of the map buttons. Its mouse
// and key events go to the window in map coordinates (twips).
#pragma once

#include <QPixmap>
#include <QWidget>
#include <functional>

namespace grd {

class MapPictureWidget : public QWidget {
 public:
  // button: 1 left, 2 right, 4 middle, 0 none (the system's button codes).
  using MouseHandler = std::function<void(int button, double x, double y)>;
  using KeyHandler = std::function<void(int keyCode)>;

  MapPictureWidget(const QPixmap& picture, QWidget* parent);

  MouseHandler onMouseDown;
  MouseHandler onMouseMove;
  MouseHandler onMouseUp;
  KeyHandler onKeyDown;

  // The system's key code of a Qt key (33 Page Up, 34 Page Down, ...; 0 when it has none).
  static int KeyCode(int qtKey);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPixmap picture_;
};

}  // namespace grd
