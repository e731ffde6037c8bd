#include "platform/core/SaveFolder.h"

#include "platform/core/Utf8.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace platform {

namespace {

// The folder last saved to in this run; save dialogs are the main thread's.
QString lastFolder;

bool IsFolder(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

} // namespace

QString SaveDialogFolder(const QString &lastUsed, const QString &documents, const QString &home)
{
    for (const QString &folder : {lastUsed, documents}) {
        if (IsFolder(folder))
            return QDir::cleanPath(folder);
    }
    return home;
}

QString StartingSaveFolder()
{
    return SaveDialogFolder(
        lastFolder, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QDir::homePath());
}

void RememberSaveFolder(const QString &savedFile)
{
    lastFolder = QFileInfo(savedFile).absolutePath();
}

QString SafeFileName(const QString &text, const QString &suffix)
{
    static const QString unsafe = QStringLiteral("/\\:*\"?<>|");
    QString name = text.isEmpty() ? QStringLiteral("-") : text;
    for (QChar &c : name) {
        if (unsafe.contains(c) || c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('-');
    }
    if (name.startsWith(QLatin1Char('.')))
        name[0] = QLatin1Char('-');
    const qsizetype room = std::max<qsizetype>(kMaxFileNameBytes - suffix.toUtf8().size(), 1);
    const QByteArray bytes = name.toUtf8();
    if (bytes.size() > room)
        name = QString::fromUtf8(bytes.left(WholeUtf8Length(bytes, room)));
    return name + suffix;
}

} // namespace platform
