#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The history viewer's command line. The translator window starts it with the interface language
// the program speaks now (the settings file is written only at exit, so the viewer would otherwise
// speak the language of the last run), then the partner's handle, if it knows one.
struct ViewerCommandLine {
    QString handle;
    // The LangIndex to speak; nullopt when the command line gives none (or none that reads as a
    // number), and the settings file's value holds.
    std::optional<int> langIndex;
};

// The arguments (without the program) that start the viewer on `handle` in language `langIndex`.
QStringList ViewerArguments(const QString &handle, int langIndex);

// Reads the arguments (without the program): the language option wherever it stands (the last one
// that reads as a number wins), the first other argument as the handle.
ViewerCommandLine ParseViewerArguments(const QStringList &arguments);
