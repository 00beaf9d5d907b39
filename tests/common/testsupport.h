// Fixture helpers of the shared client unit tests: one QApplication for the test program,
// created on first use, and a temporary settings directory per test.
#pragma once

#include <QApplication>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>

#include "common/settings.h"

namespace ovtest {

inline QApplication& app()
{
    static int argc = 1;
    static char arg0[] = "ovcommon-test";
    static char* argv[] = {arg0, nullptr};
    static QApplication* instance = [] {
        auto* a = new QApplication(argc, argv);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        return a;
    }();
    return *instance;
}

// A member to put before widget members of a fixture: the application exists before them.
struct AppFirst {
    AppFirst() { app(); }
};

// Points the user-scope settings at a fresh temporary directory for the object's life.
class TempSettings {
public:
    TempSettings()
    {
        app();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
        ovc::setProgramApplication(QStringLiteral("OVTEST"));
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

}  // namespace ovtest
