// The working-stream rate panel and the previous-scan viewer of the real window (offscreen)
// against chassis-sim: the measurement button reads the module's register into the rate field,
// and N1 opens TPreviosScan docked at the window's right edge with the block the module keeps.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <cstring>
#include <fstream>

#include "frame/wait.h"
#include "muxdesk/desk_application.h"
#include "tests/gui_application.h"
#include "muxdesk/form_asi.h"
#include "muxdesk/previous_scan_window.h"
#include "muxdesk/rate_panel.h"
#include "tests/sim_process.h"

namespace orv {
namespace {

using test::ChassisSim;
using test::PrivateWorld;

// Drives a real TForm_ASI offscreen against a chassis simulator that reads a state folder. SetUp
// writes a block file that is mostly zeros into that folder. start() builds the launch settings
// with the language under test, and each case runs once per UiLanguage. The rate case presses the
// measure button and compares the field with the register value. The viewer case checks the
// docking geometry, the tree built from the block and the captions, and that hiding the viewer
// restores both the window position and the N1 item.
DeskApplication& application() { return test::offscreenApplication("gui_rate_test", true); }

class GuiRate : public ::testing::TestWithParam<UiLanguage> {
 protected:
  void SetUp() override {
    application();
    // One program in record 0 of the block the module keeps: PMT PID, name, page CA2, position 0,
    // a PCR entry.
    Bytes block(16512, 0);
    // Only these offsets are non-zero. The four bytes at 133 are the name the viewer's tree later
    // shows as News.
    block[130] = 0x00;
    block[131] = 0x04;
    std::memcpy(&block[133], "News", 4);
    block[590] = 1;
    block[592] = 0x00;
    block[593] = 0x01;
    // The folder must exist first, since std::ofstream does not create folders.
    QDir().mkpath(world.path("state"));
    // Writes all 16512 bytes raw, with no text translation.
    std::ofstream(world.path("state/table-slot-1.bin").toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  }
  MuxdeskStart start(const ChassisSim& sim) {
    MuxdeskStart s;
    // The program name comes first, followed by the same five values the process tests pass.
    s.commandLine.args = {"muxdesk", "127.0.0.1", sim.port(), "1", "operator", "orv"};
    s.dataRoot = world.path("muxdesk").toStdString();
    s.language = GetParam();
    return s;
  }
  PrivateWorld world;
};

TEST_P(GuiRate, MeasureButtonShowsTheWorkingStreamRate) {
  ChassisSim sim({"--state", world.path("state")});
  ASSERT_TRUE(sim.running());
  TForm_ASI window(start(sim));
  ASSERT_EQ(window.create(), TForm_ASI::Outcome::Connected);
  window.show();
  window.onRateMenu();
  RatePanel* panel = window.findChild<RatePanel*>("RatePanel");
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  // Before any measurement, the field holds a placeholder.
  EXPECT_EQ(panel->rateField()->text(), "???.???");
  auto* button = panel->findChild<QPushButton*>("SpeedButton1");
  ASSERT_NE(button, nullptr);
  button->click();
  EXPECT_EQ(panel->rateField()->text(), "38.000") << "register 0x3804 of slot 1 holds 38000 kbit/s";
  const bool english = GetParam() == UiLanguage::English;
  EXPECT_EQ(panel->findChild<QCheckBox*>("CheckBox1")->text(), english ? "Extended module" : "Внешний модуль");
  EXPECT_EQ(panel->findChild<QLabel*>("Label10")->text(), english ? "Get meassure" : "Оценка");
  panel->findChild<QPushButton*>("BitBtn10")->click();
  EXPECT_FALSE(panel->isVisible());
}

TEST_P(GuiRate, PreviousScanViewerDocksBesideTheWindow) {
  ChassisSim sim({"--state", world.path("state")});
  ASSERT_TRUE(sim.running());
  TForm_ASI window(start(sim));
  ASSERT_EQ(window.create(), TForm_ASI::Outcome::Connected);
  window.show();
  // A known starting x leaves room for the window to move left when the viewer opens.
  window.move(300, 100);
  // Lets the move settle, so pos() below reports the new place.
  QCoreApplication::processEvents();
  const QPoint before = window.pos();
  QAction* n1 = window.findChild<QAction*>("N1");
  ASSERT_NE(n1, nullptr);
  ASSERT_TRUE(n1->isEnabled());
  n1->trigger();
  QCoreApplication::processEvents();
  TPreviosScan* viewer = window.previousScan();
  ASSERT_TRUE(viewer->isVisible());
  EXPECT_EQ(viewer->objectName(), "TPreviosScan");
  EXPECT_FALSE(n1->isEnabled()) << "disabled while the viewer is open";
  // Example: with the window at x 300 and a viewer 200 wide, the window moves to 200, and the
  // viewer starts one pixel right of the frame's right edge.
  EXPECT_EQ(window.pos().x(), before.x() - viewer->width() / 2);
  EXPECT_EQ(viewer->pos().x(), window.frameGeometry().right() + 1);
  EXPECT_EQ(viewer->pos().y(), window.frameGeometry().top());
  QTreeWidget* tree = viewer->findChild<QTreeWidget*>("TreeView1");
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* root = tree->topLevelItem(0);
  EXPECT_TRUE(root->isExpanded());
  ASSERT_EQ(root->childCount(), 1);
  EXPECT_EQ(root->child(0)->text(0), "News");
  const bool english = GetParam() == UiLanguage::English;
  EXPECT_EQ(root->child(0)->child(0)->text(0), english ? "Crypt page -CA2" : "Вкладка шифрации -CA2");
  EXPECT_EQ(root->child(0)->child(2)->text(0), "PID PCR -0x0100");
  EXPECT_EQ(viewer->windowTitle(),
            english ? "Programs of previos scanning" : "Программы предыдущего сканирования ");

  // It follows the window's moves.
  window.move(window.x() + 40, window.y() + 30);
  QCoreApplication::processEvents();
  // The viewer is placed again after each move of the window, on the same right edge and top line.
  EXPECT_EQ(viewer->pos().x(), window.frameGeometry().right() + 1);
  EXPECT_EQ(viewer->pos().y(), window.frameGeometry().top());
  // This is the position from before the viewer opened, not after the shift.
  const QPoint remembered = before;
  viewer->hide();
  QCoreApplication::processEvents();
  EXPECT_TRUE(n1->isEnabled());
  EXPECT_EQ(window.pos(), remembered) << "hiding moves the window back to where it was at opening";
}

INSTANTIATE_TEST_SUITE_P(Languages, GuiRate, ::testing::Values(UiLanguage::English, UiLanguage::Russian));

}  // namespace
}  // namespace orv
