#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "settings/MCPClient.h"

namespace tessarine::testing {

// A home folder of its own: $HOME, $XDG_CONFIG_HOME and the desktop-entry folders all inside a
// temporary folder, so every client starts out not installed.
class ConnectorHome {
public:
    ConnectorHome() {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"})
            saved_.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv("HOME", home().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home() + u"/.config"_qs).toUtf8());
        qputenv("XDG_DATA_HOME", (home() + u"/.local/share"_qs).toUtf8());
        qputenv("XDG_DATA_DIRS", (dir_.path() + u"/system-share"_qs).toUtf8());
        QDir().mkpath(home());
        MCPClientConnectors::limits() = {2, 2, 1};
    }
    ~ConnectorHome() {
        for (const auto& [name, value, set] : saved_)
            set ? qputenv(name, value) : qunsetenv(name);
        MCPClientConnectors::limits() = {};
        MCPClientConnectors::setExecutablePathOverride({});
    }
    QString home() const { return dir_.path() + u"/h ome 'q\" é"_qs; }
    QString path(const QString& relative) const { return home() + u'/' + relative; }

    void write(const QString& relative, const QByteArray& bytes) const {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray read(const QString& relative) const {
        QFile file(path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // A `claude` command in ~/.local/bin: a shell script that records its arguments, one a line.
    void installClaude(const QByteArray& body) const {
        write(
            u".local/bin/claude"_qs,
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$HOME/claude-args\"\n" +
                body);
        QFile::setPermissions(path(u".local/bin/claude"_qs),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QStringList claudeArguments() const {
        QString text = QString::fromUtf8(read(u"claude-args"_qs));
        text.chop(1);
        return text.split(u'\n');
    }

private:
    QTemporaryDir dir_;
    struct Saved {
        const char* name;
        QByteArray value;
        bool set;
    };
    QList<Saved> saved_;
};

}  // namespace tessarine::testing
