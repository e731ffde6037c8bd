#pragma once

#include <QString>

namespace platform {

// The folder a save dialog opens in: `lastUsed` (the folder last saved to in this run) while it is
// still a folder, else `documents`, else `home`. Never the program's own folder, where a user's
// file does not belong and which an installed program cannot be written to.
QString SaveDialogFolder(const QString &lastUsed, const QString &documents, const QString &home);

// SaveDialogFolder over this run's last folder and the user's documents and home folders. Main
// thread only, as is RememberSaveFolder.
QString StartingSaveFolder();

// Remembers the folder of `savedFile` as the one the next save dialog of this run opens in.
void RememberSaveFolder(const QString &savedFile);

} // namespace platform
