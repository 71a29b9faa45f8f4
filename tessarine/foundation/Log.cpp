#include "foundation/Log.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace tessarine {

namespace {

struct Category {
    explicit Category(QByteArray categoryName)
        : name(std::move(categoryName)), category(name.constData()) {}
    QByteArray name;  // the category keeps a pointer to it
    QLoggingCategory category;
};

// "meetings" for ".../tessarine/meetings/MeetingStore.cpp"; empty outside tessarine/. The last
// "tessarine/" counts: the compiler may name the source from anywhere above the tree.
QByteArrayView folderOf(const char* file) {
    const QByteArrayView path(file);
    constexpr QByteArrayView root("tessarine/");
    const qsizetype at = path.lastIndexOf(root);
    if (at < 0 || (at > 0 && path[at - 1] != '/'))
        return {};
    const QByteArrayView rest = path.sliced(at + root.size());
    const qsizetype slash = rest.indexOf('/');
    return slash > 0 ? rest.first(slash) : QByteArrayView();
}

void write(QStringView tag, const QString& message, const char* file) {
    if (!logCategory(tag, file).isInfoEnabled())
        return;
    static std::mutex mutex;
    const QByteArray line =
        (QLatin1Char('[') + tag.toString() + QLatin1String("] ") + message + QLatin1Char('\n'))
            .toUtf8();
    std::lock_guard lock(mutex);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

}  // namespace

const QLoggingCategory& logCategory(QStringView tag, const char* file) {
    QByteArray name("tessarine.");
    if (const QByteArrayView folder = folderOf(file); !folder.isEmpty())
        name.append(folder).append('.');
    name += tag.toUtf8();
    static std::mutex mutex;
    // Never freed: a line may still be logged while the process's statics are torn down.
    static auto* categories = new std::map<QByteArray, std::unique_ptr<Category>>();
    std::lock_guard lock(mutex);
    auto& entry = (*categories)[name];
    if (!entry)
        entry = std::make_unique<Category>(std::move(name));
    return entry->category;
}

void logLine(QStringView tag, const QString& message, std::source_location where) {
    write(tag, message, where.file_name());
}

void Logger::operator()(const QString& message) const {
    write(tag_, message, file_);
}

}  // namespace tessarine
