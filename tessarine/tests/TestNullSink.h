#pragma once

// A null sink of the test program's own on the test sound server, so sound from the programs
// running beside it never mixes in; it goes with the object. Header-only: only the programs that
// play sound (and link Qt Multimedia through the player) use it.

#include <QAudioDevice>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace tessarine::testing {

class TestNullSink {
public:
    // `prefix` and the process id name the sink; the device is waited for (a failure is a test
    // failure, and `device()` is then null).
    explicit TestNullSink(const QString& prefix)
        : name_(QStringLiteral("%1_%2").arg(prefix).arg(QCoreApplication::applicationPid())) {
        module_ = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                         QStringLiteral("sink_name=") + name_});
        if (module_.isEmpty())
            return;
        EXPECT_TRUE(waitFor([&] {
            for (const QAudioDevice& d : QMediaDevices::audioOutputs()) {
                if (d.id() == name_.toUtf8()) {
                    device_ = d;
                    return true;
                }
            }
            return false;
        }));
    }
    ~TestNullSink() {
        if (!module_.isEmpty())
            pactl({QStringLiteral("unload-module"), module_});
    }
    TestNullSink(const TestNullSink&) = delete;
    TestNullSink& operator=(const TestNullSink&) = delete;

    const QString& name() const { return name_; }
    const QAudioDevice& device() const { return device_; }
    bool isReady() const { return !device_.isNull(); }

private:
    static QString pactl(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("pactl"), args);
        if (!p.waitForFinished(20000) || p.exitCode() != 0) {
            ADD_FAILURE() << "pactl " << args.join(u' ').toStdString() << ": "
                          << p.readAllStandardError().toStdString();
            return {};
        }
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    QString name_;
    QString module_;
    QAudioDevice device_;
};

}  // namespace tessarine::testing
