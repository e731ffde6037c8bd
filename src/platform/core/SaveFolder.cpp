#include "platform/core/SaveFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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

} // namespace platform
