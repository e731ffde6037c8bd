// The history viewer: shows the chat history of the partner whose handle is the argument, in the
// interface language the option --interface-language=N names (the settings file's otherwise).
#include "config/InterfaceTexts.h"
#include "config/Settings.h"
#include "history/ViewerCommandLine.h"
#include "platform/core/AppPaths.h"
#include "platform/core/IniFile.h"
#include "platform/core/Log.h"
#include "platform/core/StoredNames.h"
#include "viewer/ViewerWindow.h"

#include <QApplication>
#include <QStringList>

namespace {

// A message text of the interface language (the user's copy of the file first, as the program reads
// it), read without creating or touching the file.
QString MessageText(int langIndex, const QString &key)
{
    const QString path = platform::DataFileForReading(FilesOfInterfaceLanguage(langIndex).messageTextFile);
    return platform::IniFile(path).readString(QStringLiteral("Hint"), key);
}

} // namespace

int main(int argc, char **argv)
{
    platform::EnableLogFromEnvironment();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(stored::program::kViewer));

    const ViewerCommandLine commandLine = ParseViewerArguments(QApplication::arguments().mid(1));
    const int langIndex = commandLine.langIndex ? *commandLine.langIndex : Settings().LangIndex;
    ViewerWindow::Options options;
    options.handle = commandLine.handle;
    options.dataFolder = platform::UserDataFolder();
    // An entry written under either interface language is told apart.
    options.iSayTexts = {
        MessageText(0, QLatin1String(stored::message::kISay)), MessageText(1, QLatin1String(stored::message::kISay))};
    options.messageText = [langIndex](const QString &key) { return MessageText(langIndex, key); };

    ViewerWindow window(std::move(options));
    InterfaceTexts language;
    language.SetInterfaceLanguage(&window, langIndex);
    if (!commandLine.handle.isEmpty())
        window.setWindowTitle(window.windowTitle() + QStringLiteral(" - ") + commandLine.handle);
    window.show();
    return QApplication::exec();
}
