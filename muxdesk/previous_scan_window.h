#pragma once
// TPreviosScan: the programs of the output the module was last programmed with (the table block
// read at login), in one tree (TreeView1), in a window docked at the right edge of the main
// window. Opening moves the main window left by half the viewer's width; hiding moves it back and
// enables the menu item again. While shown it follows the main window's moves, without taking
// the focus and without staying on top.
#include <QPoint>
#include <QWidget>

#include "frame/bytes.h"
#include "frame/ui_language.h"
#include "psi/tree_model.h"

class QAction;
class QTreeWidget;

namespace orv {

class TPreviosScan : public QWidget {
 public:
  TPreviosScan(QWidget* mainWindow, QAction* menuItem, UiLanguage language);

  // openPreviousScan: builds the tree from the block and shows the window beside the main one.
  void open(ByteView tableBlock);
  QTreeWidget* treeView() const { return treeView1_; }
  const psi::TreeModel& model() const { return model_; }
  // Places the window at the main window's right edge, its top at the main window's top.
  void dock();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* main_;
  QAction* menuItem_;
  UiLanguage language_;
  QTreeWidget* treeView1_ = nullptr;
  psi::TreeModel model_;
  QPoint remembered_;
  bool moved_ = false;
};

}  // namespace orv
