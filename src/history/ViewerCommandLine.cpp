#include "history/ViewerCommandLine.h"

#include "platform/core/StoredNames.h"

QStringList ViewerArguments(const QString &handle, int langIndex)
{
    QStringList arguments{QLatin1String(stored::program::kViewerInterfaceLanguageOption) + QString::number(langIndex)};
    if (!handle.isEmpty())
        arguments.append(handle);
    return arguments;
}

ViewerCommandLine ParseViewerArguments(const QStringList &arguments)
{
    const QLatin1String option(stored::program::kViewerInterfaceLanguageOption);
    ViewerCommandLine line;
    bool handleTaken = false;
    for (const QString &argument : arguments) {
        if (argument.startsWith(option)) {
            bool ok = false;
            const int index = argument.mid(option.size()).toInt(&ok);
            // A value that is not a number is passed over: the settings file's value holds.
            if (ok)
                line.langIndex = index;
        } else if (!handleTaken) {
            line.handle = argument;
            handleTaken = true;
        }
    }
    return line;
}
