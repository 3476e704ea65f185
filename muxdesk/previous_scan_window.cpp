/*
 * Builds the previous-scan viewer and keeps it docked beside the main window. open builds a
 * psi::TreeModel from the table block, mirrors it into the QTreeWidget, shifts the main window
 * left and shows the viewer. showEvent docks the viewer at the main window's right edge, and the
 * event filter does the same on each move. hideEvent undoes open's side effects.
 */
#include "muxdesk/previous_scan_window.h"

#include <QAction>
#include <QEvent>
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "output/previous_scan.h"

namespace orv {

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 480;

// Icon index 0 gives an open folder, any positive index a file, and a negative index no icon.
QIcon iconFor(const QStyle* style, int index) {
  if (index == 0) return style->standardIcon(QStyle::SP_DirOpenIcon);
  if (index > 0) return style->standardIcon(QStyle::SP_FileIcon);
  return {};
}

void mirror(const psi::TreeNode& node, QTreeWidgetItem* item, const QStyle* style) {
  item->setText(0, QString::fromStdString(node.text));
  item->setIcon(0, iconFor(style, node.icon));
  // Recurses depth-first with one item per child node, so the widget tree copies the model's
  // shape.
  for (const auto& child : node.children) mirror(*child, new QTreeWidgetItem(item), style);
}

}  // namespace

TPreviosScan::TPreviosScan(QWidget* mainWindow, QAction* menuItem, UiLanguage language)
    : QWidget(mainWindow, Qt::Window), main_(mainWindow), menuItem_(menuItem), language_(language) {
  setObjectName("TPreviosScan");
  setAttribute(Qt::WA_ShowWithoutActivating);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  treeView1_ = new QTreeWidget(this);
  treeView1_->setObjectName("TreeView1");
  treeView1_->setHeaderHidden(true);
  layout->addWidget(treeView1_);
  resize(kWidth, kHeight);
  setWindowTitle(QString::fromStdString(output::previousScanCaption(language)));
  main_->installEventFilter(this);
}

void TPreviosScan::open(ByteView tableBlock) {
  if (menuItem_) menuItem_->setEnabled(false);
  remembered_ = main_->pos();
  // Tells hideEvent to move the main window back to remembered_.
  moved_ = true;
  model_ = output::buildPreviousScanTree(tableBlock, language_);
  treeView1_->clear();
  for (const auto& root : model_.roots()) {
    auto* item = new QTreeWidgetItem(treeView1_);
    mirror(*root, item, style());
    item->setExpanded(root->expanded);
  }
  // This runs before show, while the viewer is not yet visible, so the event filter does not dock;
  // showEvent does.
  main_->move(main_->x() - width() / 2, main_->y());
  setWindowTitle(QString::fromStdString(output::previousScanCaption(language_)));
  show();
  // Hands the focus back to the main window right after showing.
  main_->activateWindow();
}

void TPreviosScan::dock() {
  const QRect frame = main_->frameGeometry();
  // QRect::right is left + width - 1, so adding 1 places the viewer just past the edge: a frame at
  // x 100 and 800 wide puts it at x 900.
  move(frame.right() + 1, frame.top());
}

bool TPreviosScan::eventFilter(QObject* watched, QEvent* event) {
  if (watched == main_ && event->type() == QEvent::Move && isVisible()) dock();
  return QWidget::eventFilter(watched, event);
}

void TPreviosScan::showEvent(QShowEvent* event) {
  dock();
  QWidget::showEvent(event);
}

void TPreviosScan::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (menuItem_) menuItem_->setEnabled(true);
  // The restoring move raises a Move event, but the viewer is hidden by then, so it is not docked.
  // Clearing moved_ stops a repeated hide from moving the main window again.
  if (moved_) main_->move(remembered_);
  moved_ = false;
}

}  // namespace orv
