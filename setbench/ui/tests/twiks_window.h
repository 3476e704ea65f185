#pragma once
// Setbench's main window on a slot of the simulator, for the window tests: the operator's answers
// are always Yes, the data folder is a temporary one, and with ORV_GRAB_DIR set `grab` saves the
// window as a picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QRadioButton>
#include <QSize>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "setbench/ui/form_twiks.h"

namespace orv::setbench::test {

struct TwiksWindow {
  QTemporaryDir home;
  std::unique_ptr<TForm_Twiks> w;
  TwiksWindow(std::uint16_t port, int slot, UiLanguage language, QSize size) {
    SetbenchStart start;
    start.commandLine.args = {"setbench", "127.0.0.1", std::to_string(port), std::to_string(slot), "operator", "orv"};
    start.language = language;
    start.dataRoot = home.path().toStdString();
    w = std::make_unique<TForm_Twiks>(start);
    w->setConfirmHook([](const std::string&, const std::string&) { return true; });
    w->resize(size);
  }
  template <class T>
  T* find(const char* name) {
    T* t = w->findChild<T*>(name);
    EXPECT_TRUE(t) << name;
    return t;
  }
  QRadioButton* radio(int n) {
    auto* r = w->findChild<QRadioButton*>(QStringLiteral("RadioButton%1").arg(n));
    EXPECT_TRUE(r) << "RadioButton" << n;
    return r;
  }
  void grab(const std::string& name) {
    const QByteArray dir = qgetenv("ORV_GRAB_DIR");
    if (dir.isEmpty()) return;
    QApplication::processEvents();
    w->grab().save(QString::fromUtf8(dir) + "/" + QString::fromStdString(name) + ".png");
  }
};

}  // namespace orv::setbench::test
