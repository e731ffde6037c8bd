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

// The longest file name, in bytes of UTF-8, that the usual Linux file systems hold.
inline constexpr qsizetype kMaxFileNameBytes = 255;

// `text` + `suffix` made the name of a file in the folder a save dialog opens: every character a
// file name cannot hold (either path separator, the other characters Windows reserves, control
// characters and NUL) turned into "-", a leading "." too (".." would name the parent folder, and
// "." a hidden file), "-" for an empty text, and the text cut at a whole character so that the
// name fits kMaxFileNameBytes. `suffix` (".txt") is taken as it is.
QString SafeFileName(const QString &text, const QString &suffix);

} // namespace platform
