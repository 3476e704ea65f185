#pragma once
// The program's icon and the 16-pixel image in front of each row, drawn rather than shipped.
#include <QIcon>
#include <QPixmap>

namespace lanprobe::ui {

QIcon programIcon();
QPixmap rowImage();

}  // namespace lanprobe::ui
