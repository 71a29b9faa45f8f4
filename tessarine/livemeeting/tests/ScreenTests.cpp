#include <gtest/gtest.h>

#include <QDebug>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <QThread>

#include "TestSupport.h"
#include "onboarding/DemoVideoWindowController.h"

namespace tessarine::testing {
namespace {

// Xvfb with one screen of the given size and openbox managing it, for the life of the object.
class ManagedDisplay {
public:
    explicit ManagedDisplay(QSize size) {
        server_.start(
            QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
             QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
             QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server_.waitForStarted(10000))
            return;
        QByteArray number;
        while (!number.contains('\n') && server_.waitForReadyRead(15000))
            number += server_.readAllStandardOutput();
        if (number.trimmed().isEmpty())
            return;
        display_ = u':' + QString::fromLatin1(number.trimmed());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        manager_.setProcessEnvironment(env);
        const auto claimed = [&] {
            QProcess xprop;
            xprop.setProcessEnvironment(env);
            xprop.start(QStringLiteral("xprop"),
                        {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            xprop.waitForFinished(5000);
            return xprop.readAllStandardOutput().contains("window id");
        };
        // Beside a full test run, now and then the window manager ends at once with status 1 and
        // without a word, before it claims the screen (on two busy cores three times running): it
        // is started again after a pause. One that is still starting after 30 s is given up on,
        // with what it said in the test's output.
        for (int attempt = 0; attempt < 6 && !managed_; ++attempt) {
            if (attempt > 0)
                QThread::msleep(500 * attempt);
            manager_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
            if (!manager_.waitForStarted(10000))
                return;
            waitFor(
                [&] {
                    managed_ = claimed();
                    return managed_ || manager_.state() == QProcess::NotRunning;
                },
                30000);
            if (!managed_)
                qWarning().noquote() << "openbox, status" << manager_.exitCode() << ":"
                                     << manager_.readAllStandardError();
            if (manager_.state() != QProcess::NotRunning)
                break;
        }
    }
    ~ManagedDisplay() {
        for (QProcess* p : {&manager_, &server_}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
            p->waitForFinished(2000);
        }
    }
    bool isReady() const { return managed_; }
    const QString& display() const { return display_; }

private:
    QProcess server_;
    QProcess manager_;
    QString display_;
    bool managed_ = false;
};

// The probe program on that display: one command a line, its answers read back.
class Probe {
public:
    explicit Probe(const ManagedDisplay& display) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(SCREEN_PROBE), QStringList());
        ready_ = process_.waitForStarted(10000) && waitForLine(u"ready"_qs);
    }
    ~Probe() {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.write("quit\n");
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(2000);
    }
    bool isReady() const { return ready_; }
    // Sends the command and waits for its acknowledgement.
    bool send(const QString& command) {
        process_.write(command.toUtf8() + '\n');
        return waitForLine(u"done "_qs + command.section(u' ', 0, 0));
    }
    // Waits for a line starting with `prefix`, reading on from the last one found.
    bool waitForLine(const QString& prefix, int timeoutMs = 10000) {
        const bool found = waitFor(
            [&] {
                read();
                for (qsizetype i = cursor_; i < lines_.size(); ++i)
                    if (lines_[i].startsWith(prefix)) {
                        cursor_ = i + 1;
                        return true;
                    }
                return false;
            },
            timeoutMs);
        return found;
    }
    // The last line starting with `prefix`.
    QString last(const QString& prefix) {
        read();
        for (qsizetype i = lines_.size() - 1; i >= 0; --i)
            if (lines_[i].startsWith(prefix))
                return lines_[i];
        return {};
    }
    // Lines since `from` starting with `prefix`; `from` is a count of lines.
    QStringList since(qsizetype from, const QString& prefix) {
        read();
        QStringList out;
        for (qsizetype i = from; i < lines_.size(); ++i)
            if (lines_[i].startsWith(prefix))
                out.append(lines_[i]);
        return out;
    }
    qsizetype mark() {
        read();
        return lines_.size();
    }

private:
    void read() {
        process_.waitForReadyRead(20);
        buffer_ += process_.readAllStandardOutput();
        while (buffer_.contains('\n')) {
            const qsizetype end = buffer_.indexOf('\n');
            lines_.append(QString::fromUtf8(buffer_.left(end)));
            buffer_.remove(0, end + 1);
        }
    }
    QProcess process_;
    QByteArray buffer_;
    QStringList lines_;
    qsizetype cursor_ = 0;
    bool ready_ = false;
};

// The four numbers after the `nth` (from 0) `word` of a probe's line.
QRect rectAfter(const QString& line, const QString& word, int nth = 0) {
    const QStringList w = line.split(u' ');
    for (qsizetype i = 0; i + 4 < w.size(); ++i)
        if (w[i] == word && nth-- == 0)
            return QRect(w[i + 1].toInt(), w[i + 2].toInt(), w[i + 3].toInt(), w[i + 4].toInt());
    return {};
}

TEST(OnScreenReader, SaysOneLineForEachMinimiseCoverUncoverAndClose) {
    ManagedDisplay display(QSize(1280, 800));
    ASSERT_TRUE(display.isReady()) << "Xvfb and openbox are needed";
    Probe probe(display);
    ASSERT_TRUE(probe.isReady());
    ASSERT_TRUE(probe.send(u"main 100 100 800 600"_qs));
    // The first frame waits for the window manager to frame and map the window and for its
    // first software-drawn frame, each process on cores a full test run keeps busy (it once took
    // over 10 s there).
    ASSERT_TRUE(probe.waitForLine(u"onScreen true"_qs, 30000))
        << probe.since(0, {}).join(u'\n').toStdString();
    spin(300);
    struct Step {
        const char* command;
        const char* line;
    };
    const Step steps[] = {{"minimise", "false"},
                          {"restore", "true"},
                          {"cover", "false"},
                          {"uncover", "true"},
                          {"close", "false"}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command);
        const qsizetype from = probe.mark();
        ASSERT_TRUE(probe.send(QString::fromLatin1(s.command)));
        EXPECT_TRUE(waitFor(
            [&] { return !probe.since(from, u"onScreen "_qs + QLatin1String(s.line)).isEmpty(); }));
        spin(400);  // time for a second, wrong line to come
        EXPECT_EQ(probe.since(from, u"[LiveBrief]"_qs),
                  QStringList{u"[LiveBrief] window on screen: "_qs + QLatin1String(s.line)});
    }
}

TEST(DemoPanelOnScreen, IsPlacedBesideOrSplitAndTheMainWindowComesBackAtTheEnd) {
    struct Case {
        QSize screen;
        QRect main;
    };
    const Case cases[] = {{{1440, 875}, {300, 100, 900, 600}},
                          {{1600, 900}, {700, 120, 800, 600}},
                          {{1000, 300}, {40, 30, 600, 200}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1 x %2").arg(c.screen.width()).arg(c.screen.height()).toStdString());
        ManagedDisplay display(c.screen);
        ASSERT_TRUE(display.isReady());
        Probe probe(display);
        ASSERT_TRUE(probe.isReady());
        // "screen <geometry> <available geometry>"
        const QStringList screenLine = probe.last(u"screen"_qs).split(u' ');
        ASSERT_EQ(screenLine.size(), 9);
        const QRect available(screenLine[5].toInt(), screenLine[6].toInt(), screenLine[7].toInt(),
                              screenLine[8].toInt());
        ASSERT_TRUE(probe.send(u"main %1 %2 %3 %4"_qs.arg(c.main.x())
                                   .arg(c.main.y())
                                   .arg(c.main.width())
                                   .arg(c.main.height())));
        ASSERT_TRUE(probe.waitForLine(u"onScreen true"_qs));
        spin(300);
        ASSERT_TRUE(probe.send(u"where"_qs));
        // Frames, as the window manager draws them: "where main <content> frame <frame> panel ...".
        const QRect before = rectAfter(probe.last(u"where"_qs), u"frame"_qs, 0);
        for (const char* ending : {"end", "closepanel"}) {
            SCOPED_TRACE(ending);
            ASSERT_TRUE(probe.send(u"panel"_qs));
            spin(600);
            ASSERT_TRUE(probe.send(u"where"_qs));
            const QString where = probe.last(u"where"_qs);
            const auto placed = DemoVideoWindowController::place(available, before);
            const QRect panelFrame = rectAfter(where, u"frame"_qs, 1);
            EXPECT_EQ(panelFrame, placed.panel) << where.toStdString();
            if (placed.main)
                EXPECT_EQ(rectAfter(where, u"frame"_qs, 0), *placed.main) << where.toStdString();
            EXPECT_TRUE(QRect(QPoint(0, 0), c.screen).contains(panelFrame))
                << "title bar and borders on the screen";
            const qsizetype from = probe.mark();
            ASSERT_TRUE(probe.send(QString::fromLatin1(ending)));
            EXPECT_TRUE(waitFor([&] { return !probe.since(from, u"demo ended"_qs).isEmpty(); }));
            spin(500);
            ASSERT_TRUE(probe.send(u"where"_qs));
            const QString after = probe.last(u"where"_qs);
            EXPECT_EQ(rectAfter(after, u"frame"_qs, 0), before) << after.toStdString();
            EXPECT_TRUE(after.contains(u" visible 0"_qs)) << after.toStdString();
        }
    }
}

}  // namespace
}  // namespace tessarine::testing
