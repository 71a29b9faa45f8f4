// The PDF half of the resume reader, built as a module of its own that the reader opens when the
// first PDF comes: Poppler brings some sixty shared libraries, which every launch would
// otherwise load for a file few users ever choose.

#include <QRectF>
#include <QString>
#include <QStringList>

#include <poppler-qt6.h>

#include <memory>

// The text of every page, joined by newlines; false when the file is no PDF it can read.
extern "C" Q_DECL_EXPORT bool tessarinePdfText(const QString& path, QString& text) {
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked())
        return false;
    QStringList pages;
    for (int i = 0; i < document->numPages(); ++i) {
        std::unique_ptr<Poppler::Page> page = document->page(i);
        if (page)
            pages.append(page->text(QRectF()));
    }
    text = pages.join(u'\n');
    return true;
}
