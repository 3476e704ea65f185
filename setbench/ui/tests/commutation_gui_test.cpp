// The commutation window routes by drag and drop (QT_QPA_PLATFORM=offscreen); the simulator's
// block holds the routing: "Default" then "Set" writes 10 32 54 76 at 941-944, a new CRC and one
// commit, on both halves of the module.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QGroupBox>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "setbench/core/tests/sim_fixture.h"
#include "setbench/ui/commutation_pins.h"

namespace orv::setbench::test {
namespace {

// Sends a drag-enter and a drop of input `n` onto the widget; whether the drop was accepted.
bool dragAndDrop(TCommutationPins& w, QWidget* target, int n) {
  std::unique_ptr<QMimeData> mime(TCommutationPins::mimeFor(n));
  const QPointF at(target->width() / 2.0, target->height() / 2.0);
  QDragEnterEvent enter(at.toPoint(), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  (void)w;
  return drop.isAccepted();
}

// Counts the times a widget is shown.
struct ShowCounter : QObject {
  int shows = 0;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show) ++shows;
    return QObject::eventFilter(o, e);
  }
};

TEST(CommutationWindow, DragRulesAndDefaultThenSet) {
  InProcessSim sim;
  Bench b(sim.port(), 6);
  ASSERT_EQ(b.identifyResult, 0);
  TCommutationPins w(*b.settings, b.access, b.id, true);
  ASSERT_TRUE(w.openCommutation());
  w.show();
  EXPECT_EQ(w.windowTitle(), "ASI inputs commutation");
  EXPECT_EQ(w.model().word(), 0x01234567u);
  QWidget* a1 = w.findChild<QWidget*>("ShapeA1");
  QWidget* b1 = w.findChild<QWidget*>("ShapeB1");
  QWidget* b3 = w.findChild<QWidget*>("ShapeB3");
  ASSERT_TRUE(a1 && b1 && b3);
  EXPECT_FALSE(dragAndDrop(w, a1, 3));  // remultiplexer I refuses inputs 1-4
  EXPECT_TRUE(dragAndDrop(w, a1, 5));
  EXPECT_EQ(*w.model().inputAt(0), 5);
  // Input 2 sits on B3 (0x01234567: slot 6 holds input 2); routing it to B1 clears B3.
  ASSERT_EQ(*w.model().inputAt(6), 2);
  EXPECT_TRUE(dragAndDrop(w, b1, 2));
  EXPECT_FALSE(w.model().inputAt(6));
  EXPECT_TRUE(w.setButton()->isEnabled());
  // The two remultiplexers have a box each, A1-A4 under the first, B1-B4 under the second.
  auto* remuxI = w.findChild<QGroupBox*>("GroupRemuxI");
  auto* remuxII = w.findChild<QGroupBox*>("GroupRemuxII");
  ASSERT_TRUE(remuxI && remuxII);
  EXPECT_EQ(remuxI->title(), "Remultiplecsor I");
  EXPECT_EQ(remuxII->title(), "Remultiplecsor II");
  EXPECT_EQ(a1->parentWidget(), remuxI);
  EXPECT_EQ(b1->parentWidget(), remuxII);
  // Incomplete: refused with the box, nothing written.
  QTest::mouseClick(w.setButton(), Qt::LeftButton);
  EXPECT_EQ(w.lastMessage(), QStringLiteral("Не все входы закоммутированы"));
  auto* box = w.findChild<QMessageBox*>("MessageBox");
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->text(), QStringLiteral("Не все входы закоммутированы"));
  box->close();
  EXPECT_FALSE(w.setButton()->isEnabled());
  EXPECT_TRUE(sim.events(6).empty());

  auto* progress = w.findChild<QProgressBar*>("ProgressBar1");
  ASSERT_TRUE(progress);
  EXPECT_FALSE(progress->isVisible());
  ShowCounter counter;
  progress->installEventFilter(&counter);
  QTest::mouseClick(w.findChild<QPushButton*>("Button1"), Qt::LeftButton);
  ASSERT_TRUE(w.setButton()->isEnabled());
  QTest::mouseClick(w.setButton(), Qt::LeftButton);
  EXPECT_EQ(counter.shows, 1);  // shown while the writes ran, hidden again
  EXPECT_FALSE(progress->isVisible());
  EXPECT_FALSE(w.isVisible());
  for (std::uint8_t slot : {std::uint8_t{6}, std::uint8_t{7}}) {
    auto ev = sim.events(slot);
    ASSERT_EQ(ev.size(), 1u) << int(slot);
    EXPECT_EQ(ev[0].what, "commit");
    EXPECT_TRUE(ev[0].crcOk);
    EXPECT_EQ(Bytes(ev[0].image.begin() + 941, ev[0].image.begin() + 945), (Bytes{0x10, 0x32, 0x54, 0x76}));
  }
  EXPECT_EQ(sim.busOwner(6), 0);
  EXPECT_EQ(sim.busOwner(7), 0);
}

TEST(CommutationWindow, QuarterRules) {
  InProcessSim sim;
  Bench b(sim.port(), 9);
  ASSERT_EQ(b.identifyResult, 0);
  TCommutationPins w(*b.settings, b.access, b.id, false);
  ASSERT_TRUE(w.openCommutation());
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Коммутация входов ASI"));
  auto* four = w.findChild<QGroupBox*>("GroupFour");
  ASSERT_TRUE(four);
  EXPECT_EQ(four->title(), "Remultiplecsors");
  EXPECT_FALSE(dragAndDrop(w, w.findChild<QWidget*>("ShapeAsh2"), 2));
  EXPECT_TRUE(dragAndDrop(w, w.findChild<QWidget*>("ShapeBsh1"), 2));
}

}  // namespace
}  // namespace orv::setbench::test

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
