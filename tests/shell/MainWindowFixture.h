#pragma once

#include "shell/MainWindow.h"

#include "platform/core/AppPaths.h"
#include "platform/widgets/MessageBox.h"
#include "shell/ServiceReachWatch.h"
#include "support/AppFolder.h"
#include "support/LocalHttpServer.h"
#include "support/ScriptedChatClient.h"
#include "support/UnavailableChatClient.h"
#include "support/Wait.h"
#include "translate/TranslateText.h"
#include "translator/TranslatorWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

// Builds main windows in a temporary program folder with the shipped data files, a scripted chat
// client, and message boxes, programs and links recorded instead of shown.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest &box) { boxes.push_back(box); });
    }
    void TearDown() override { platform::SetMessageBoxHandler(nullptr); }

    std::unique_ptr<MainWindow> Create()
    {
        MainWindowServices services;
        services.createChatClient = [this]() -> std::unique_ptr<ChatClient> {
            auto scripted = std::make_unique<ScriptedChatClient>();
            client = scripted.get();
            if (prepareClient)
                prepareClient(*client);
            return scripted;
        };
        services.openDocument = [this](const QString &url) {
            opened.append(url);
            return true;
        };
        services.startProgram = [this](const QString &program, const QStringList &args, const QString &folder) {
            started.append(program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(" in ") + folder);
            return true;
        };
        services.trayAvailable = [this] { return trayAvailable; };
        services.readingAloudIsSilent = [this] {
            ++soundOutputAsked;
            return readingAloudIsSilent;
        };
        services.askOfflinePairs = askOfflinePairs;
        services.fetchServiceReach = fetchServiceReach;
        services.serviceUnreachable = [this] { ++serviceUnreachableTold; };
        return std::make_unique<MainWindow>(services);
    }

    void WriteSettings(const QByteArray &option)
    {
        folder.write(QStringLiteral("ConfigEN.ini"), "[Option]\r\n" + option);
    }

    AppFolder folder;
    std::vector<platform::MessageBoxRequest> boxes;
    QStringList opened;
    QStringList started;
    bool trayAvailable = true;
    bool readingAloudIsSilent = false;
    std::atomic<int> soundOutputAsked = 0;
    int serviceUnreachableTold = 0;
    ScriptedChatClient *client = nullptr;
    std::function<void(ScriptedChatClient &)> prepareClient;
    std::function<std::optional<OfflinePairQuality>(const std::atomic<bool> &)> askOfflinePairs;
    // No service says what it reaches, unless a test asks a stand-in (unset: the real /status).
    MainWindowServices::ServiceReachFetch fetchServiceReach
        = [](const std::function<bool()> &) -> platform::Result<ServiceReach> {
        return platform::Error{QStringLiteral("no service in this test")};
    };
};

inline QStringList CaptionsOf(MainWindow &w)
{
    return {w.windowTitle(), w.m_pages->tabText(0), w.m_pages->tabText(1), w.m_pages->tabText(2),
        w.m_languageGroup->title(), w.m_sendLanguageLabel->text(), w.m_receiveLanguageLabel->text(),
        w.m_confirmCheck->text(), w.m_readAloudCheck->text(), w.m_saveHistoryCheck->text(), w.m_emailTitle->text(),
        w.m_homePageTitle->text(), w.m_versionTitle->text(), w.m_startButton->text(), w.m_stopButton->text(),
        w.m_exitButton->text(), w.m_showWindowAction->text(), w.m_exitAction->text()};
}
