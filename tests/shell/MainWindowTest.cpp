// The main window: its texts in both interface languages, the about page, starting and stopping
// translation with the chat client there or not, the status line, the tray, and failures while it is
// created.

#include "shell/MainWindowFixture.h"

TEST_F(MainWindowTest, ChineseByDefaultAndEnglishWithLangIndexOne)
{
    auto chinese = Create();
    const QStringList zh = CaptionsOf(*chinese);
    EXPECT_EQ(zh[13], QStringLiteral("启动翻译"));
    EXPECT_EQ(zh[15], QStringLiteral("退       出"));
    EXPECT_EQ(chinese->m_sendLanguageBox->currentText(), QStringLiteral("中文(简体)"));
    EXPECT_EQ(chinese->m_receiveLanguageBox->currentText(), QStringLiteral("英语"));
    EXPECT_EQ(chinese->m_sendLanguageBox->count(), 14);
    EXPECT_EQ(chinese->m_pages->currentWidget(), chinese->m_functionPage);
    EXPECT_FALSE(chinese->m_confirmCheck->isChecked());
    EXPECT_FALSE(chinese->m_readAloudCheck->isChecked());
    EXPECT_TRUE(chinese->m_saveHistoryCheck->isChecked());
    chinese.reset();

    WriteSettings("LangIndex=1\r\n");
    auto english = Create();
    const QStringList en = CaptionsOf(*english);
    for (qsizetype i = 0; i < en.size(); ++i) {
        EXPECT_FALSE(en[i].trimmed().isEmpty()) << i;
        if (i > 0) {
            EXPECT_NE(en[i], zh[i]) << "caption " << i << " stayed Chinese: " << en[i].toStdString();
        }
    }
    EXPECT_EQ(english->m_sendLanguageBox->itemText(0), QStringLiteral("Chinese (Simplified)"));
    EXPECT_EQ(english->m_receiveLanguageBox->currentText(), QStringLiteral("English"));
}

TEST_F(MainWindowTest, WithoutASoundDeviceTheMainWindowSaysOnceInItsLanguageThatReadingAloudIsSilent)
{
    QStringList notices;
    for (const QByteArray langIndex : {"0", "1"}) {
        SCOPED_TRACE(langIndex.constData());
        WriteSettings("LangIndex=" + langIndex + "\r\n");
        readingAloudIsSilent = true;
        soundOutputAsked = 0;
        auto w = Create();
        EXPECT_EQ(soundOutputAsked.load(), 0) << "the sound output is left alone while nothing is read aloud";
        EXPECT_FALSE(w->m_linkStateLabel->isVisibleTo(w.get()));

        w->m_readAloudCheck->setChecked(true);
        const QString notice = w->GetMessageText(QStringLiteral("NO_SOUND_DEVICE"));
        ASSERT_FALSE(notice.isEmpty());
        EXPECT_TRUE(WaitUntil([&] { return w->m_linkStateLabel->text() == notice; }));
        EXPECT_TRUE(w->m_linkStateLabel->isVisibleTo(w.get()));
        EXPECT_GE(w->height(), w->m_linkStateLabel->geometry().bottom()) << "the whole notice is in the window";
        notices.append(notice);

        // Once: checking again neither asks nor says it twice, and no box interrupts. While
        // nothing is read aloud there is nothing to say.
        w->m_readAloudCheck->setChecked(false);
        EXPECT_FALSE(w->m_linkStateLabel->isVisibleTo(w.get()));
        w->m_readAloudCheck->setChecked(true);
        HoldsFor([] { return true; }, std::chrono::milliseconds(200));
        EXPECT_EQ(soundOutputAsked.load(), 1);
        EXPECT_EQ(w->m_linkStateLabel->text(), notice);
        EXPECT_TRUE(boxes.empty());
    }
    EXPECT_NE(notices[0], notices[1]) << "each interface language has its own text";

    // With a sound device nothing is said.
    readingAloudIsSilent = false;
    soundOutputAsked = 0;
    auto w = Create();
    w->m_readAloudCheck->setChecked(true);
    EXPECT_TRUE(WaitUntil([&] { return soundOutputAsked.load() == 1; }));
    HoldsFor([] { return true; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(w->m_linkStateLabel->isVisibleTo(w.get()));
}

TEST_F(MainWindowTest, AnyOtherLangIndexKeepsTheBuiltInTextsAndReadsTheEnglishList)
{
    WriteSettings("LangIndex=7\r\n");
    auto w = Create();
    EXPECT_EQ(w->m_startButton->text(), QStringLiteral("启动翻译"));
    EXPECT_EQ(w->m_sendLanguageBox->itemText(0), QStringLiteral("Chinese (Simplified)"));
}

TEST_F(MainWindowTest, AboutPageUpdaterAndVersion)
{
    folder.write(QStringLiteral("Updater"), "#!/bin/sh\n");
    auto w = Create();
    EXPECT_EQ(w->m_versionLabel->text(), ShortVersionText(QStringLiteral(PARLAVOX_VERSION_TEXT)));
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0],
        folder.file(QStringLiteral("Updater")) + QStringLiteral(" -pid ")
            + QString::number(QCoreApplication::applicationPid()) + QStringLiteral(" -language English in ")
            + folder.path());
    w->openMailAddress();
    w->openHomePage();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], QStringLiteral("mailto:") + w->m_emailLabel->text());
    EXPECT_EQ(opened[1], w->m_homePageLabel->text());
    EXPECT_TRUE(opened[0].contains(QLatin1Char('@')));
}

TEST(MainWindowVersion, CutBeforeTheThirdDot)
{
    const std::pair<const char *, const char *> cases[]
        = {{"5.2.4.1", "5.2.4"}, {"10.0.12.345", "10.0.12"}, {"1.2", "1.2"}, {"", ""}};
    for (const auto &[full, shortened] : cases)
        EXPECT_EQ(ShortVersionText(QString::fromLatin1(full)), QString::fromLatin1(shortened));
}

TEST_F(MainWindowTest, NoUpdaterNothingStartedAndTheLogoFileReplacesTheBuiltInPicture)
{
    auto builtIn = Create();
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(builtIn->m_logo->pixmap().size(), QSize(404, 59));

    QImage logo(300, 40, QImage::Format_RGB32);
    logo.fill(Qt::red);
    ASSERT_TRUE(logo.save(folder.file(QStringLiteral("LOGO_ENU_PRO.jpg")), "JPG"));
    auto custom = Create();
    EXPECT_EQ(custom->m_logo->pixmap().size(), QSize(300, 40));
}

TEST_F(MainWindowTest, StartTranslationStartsOrFocusesTheClientAndNeedsAVersionOfIt)
{
    struct Case {
        const char *version;
        bool running;
        bool starts;
    };
    const Case cases[] = {
        {"2.14.12", true, true},
        {"7.1", false, true},
        {"x.1", true, false},
        {"", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        boxes.clear();
        prepareClient = [&](ScriptedChatClient &s) {
            s.version = QString::fromLatin1(c.version);
            s.running = c.running;
        };
        auto w = Create();
        w->show();
        w->startTranslationUnchecked();
        EXPECT_TRUE(w->isEnabled());
        EXPECT_TRUE(client->calls.contains(c.running ? QStringLiteral("FocusClient") : QStringLiteral("StartClient")));
        EXPECT_TRUE(client->attached);
        if (!c.starts) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, w->GetMessageText(QStringLiteral("SKYPE_NOT_INSTALL")));
            EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
            EXPECT_TRUE(boxes[0].topmost);
            EXPECT_TRUE(w->m_startButton->isEnabled());
            EXPECT_FALSE(w->Running());
            EXPECT_TRUE(w->isVisible());
        } else {
            EXPECT_TRUE(boxes.empty());
            EXPECT_FALSE(w->m_startButton->isEnabled());
            EXPECT_TRUE(w->m_stopButton->isEnabled());
            EXPECT_TRUE(w->Running());
            EXPECT_FALSE(w->isVisible()) << "a start hides the window to the tray";
            w->stopTranslation();
            EXPECT_TRUE(w->m_startButton->isEnabled());
            EXPECT_FALSE(w->m_stopButton->isEnabled());
            EXPECT_FALSE(w->Running());
        }
    }
}

TEST_F(MainWindowTest, AnyChatClientFailureReportsThatNoClientIsThere)
{
    for (const char *failing : {"AttachToClient", "ClientVersion", "IsClientRunning", "ClientObject"}) {
        SCOPED_TRACE(failing);
        boxes.clear();
        prepareClient = [&](ScriptedChatClient &s) { s.failing.insert(QString::fromLatin1(failing)); };
        auto w = Create();
        w->startTranslationUnchecked();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, w->GetMessageText(QStringLiteral("SKYPE_NOT_INSTALL")));
        EXPECT_TRUE(w->m_startButton->isEnabled());
        EXPECT_FALSE(w->Running());
    }

    // A control that stands in for a chat client that is not installed.
    MainWindowServices services;
    services.createChatClient = CreateUnavailableChatClient;
    services.trayAvailable = [] { return true; };
    MainWindow w(services);
    boxes.clear();
    w.startTranslation();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, w.GetMessageText(QStringLiteral("SKYPE_NOT_INSTALL")));
}

TEST_F(MainWindowTest, WhileWaitingForTheChatClientTheWindowSaysSoAndStopOrExitEndTheWait)
{
    for (const bool exit : {false, true}) {
        SCOPED_TRACE(exit ? "Exit" : "Stop");
        boxes.clear();
        std::unique_ptr<MainWindow> w;
        bool waited = false;
        prepareClient = [&](ScriptedChatClient &s) {
            s.running = false;
            s.duringAttach = [&] {
                waited = true;
                EXPECT_EQ(w->m_linkStateLabel->text(), w->GetMessageText(QStringLiteral("PIDGIN_WAITING")));
                EXPECT_TRUE(w->m_linkStateLabel->isVisible());
                EXPECT_TRUE(w->m_stopButton->isEnabled() && w->m_exitButton->isEnabled());
                EXPECT_TRUE(w->m_stopButton->isEnabledTo(w.get()) && w->isEnabled());
                EXPECT_FALSE(w->m_startButton->isEnabled());
                if (exit)
                    w->exitProgram();
                else
                    w->stopTranslation();
            };
        };
        w = Create();
        w->show();
        w->startTranslationUnchecked();
        EXPECT_TRUE(waited);
        EXPECT_TRUE(client->calls.contains(QStringLiteral("CancelAttach")));
        EXPECT_TRUE(boxes.empty()) << "an ended wait is no failure";
        EXPECT_FALSE(w->Running());
        EXPECT_TRUE(w->m_startButton->isEnabled());
        EXPECT_FALSE(w->m_linkStateLabel->isVisible());
        QCoreApplication::removePostedEvents(nullptr); // Exit's request to quit
    }

    // A client that cannot be started: the window says so and still waits for it.
    prepareClient = [&](ScriptedChatClient &s) {
        s.running = false;
        s.failing.insert(QStringLiteral("StartClient"));
    };
    auto w = Create();
    w->show();
    client->duringAttach = [&] {
        EXPECT_EQ(w->m_linkStateLabel->text(), w->GetMessageText(QStringLiteral("PIDGIN_NOT_STARTED")));
        client->running = true;
    };
    boxes.clear();
    w->startTranslationUnchecked();
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(w->Running());
    EXPECT_FALSE(w->m_linkStateLabel->isVisibleTo(w.get()));
    w->stopTranslation();
}

TEST_F(MainWindowTest, TheStatusLineSaysWhileTheChatClientIsGoneAndStopLetsTheClientGo)
{
    auto w = Create();
    w->show();
    w->startTranslationUnchecked();
    ASSERT_TRUE(w->Running());
    client->RaiseLink(false);
    const QString gone = w->GetMessageText(QStringLiteral("PIDGIN_GONE"));
    EXPECT_FALSE(gone.isEmpty());
    EXPECT_EQ(w->m_linkStateLabel->text(), gone);
    EXPECT_TRUE(w->m_linkStateLabel->isVisibleTo(w.get()));
    EXPECT_TRUE(w->m_trayIcon->toolTip().contains(gone));
    EXPECT_TRUE(w->Running()) << "translation goes on once the client is back";
    client->RaiseLink(true);
    EXPECT_FALSE(w->m_linkStateLabel->isVisibleTo(w.get()));
    EXPECT_FALSE(w->m_trayIcon->toolTip().contains(gone));

    client->RaiseLink(false);
    w->stopTranslation();
    EXPECT_TRUE(client->calls.contains(QStringLiteral("DetachFromClient")));
    EXPECT_FALSE(w->m_linkStateLabel->isVisibleTo(w.get()));
    // Stopped: the link's news are no longer shown.
    client->RaiseLink(false);
    EXPECT_FALSE(w->m_linkStateLabel->isVisibleTo(w.get()));
}

// Both lines of the status line, the link's state and the silent sound output, follow a switch of
// the interface language; unticking Read aloud takes only its own line away.

TEST_F(MainWindowTest, TheStatusLineSpeaksTheInterfaceLanguageChosenNow)
{
    readingAloudIsSilent = true;
    auto w = Create();
    w->show();
    w->m_readAloudCheck->setChecked(true);
    w->startTranslationUnchecked();
    ASSERT_TRUE(w->Running());
    client->RaiseLink(false);
    QStringList gone;
    for (int index : {1, 0, 1}) {
        SCOPED_TRACE(index);
        w->chooseInterfaceLanguage(index);
        gone.append(w->GetMessageText(QStringLiteral("PIDGIN_GONE")));
        const QString both = gone.back() + QLatin1Char('\n') + w->GetMessageText(QStringLiteral("NO_SOUND_DEVICE"));
        EXPECT_TRUE(WaitUntil([&] { return w->m_linkStateLabel->text() == both; }))
            << w->m_linkStateLabel->text().toStdString();
        EXPECT_TRUE(w->m_trayIcon->toolTip().endsWith(gone.back())) << w->m_trayIcon->toolTip().toStdString();
    }
    EXPECT_NE(gone[0], gone[1]) << "each interface language has its own text";

    w->m_readAloudCheck->setChecked(false);
    EXPECT_EQ(w->m_linkStateLabel->text(), gone.back());
    w->m_readAloudCheck->setChecked(true);
    EXPECT_EQ(w->m_linkStateLabel->text(),
        gone.back() + QLatin1Char('\n') + w->GetMessageText(QStringLiteral("NO_SOUND_DEVICE")));
    w->stopTranslation();
}

TEST_F(MainWindowTest, CloseAndMinimiseHideToTheTrayUnlessTheSessionEnds)
{
    auto w = Create();
    w->show();
    EXPECT_FALSE(w->close());
    EXPECT_FALSE(w->isVisible());
    w->showFromTrayMenu();
    EXPECT_TRUE(w->isVisible());

    w->showMinimized();
    QCoreApplication::processEvents();
    EXPECT_FALSE(w->isVisible());
    w->showFromTrayIcon();
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isMinimized());

    w->SessionEnd();
    EXPECT_FALSE(w->isVisible());
    w.reset();
    EXPECT_TRUE(folder.read(QStringLiteral("ConfigEN.ini")).contains("SendIndex=0\r\nRecvIndex=2\r\n"));
    // The session end asked the application to quit; take that request back.
    QCoreApplication::removePostedEvents(nullptr);
}

TEST_F(MainWindowTest, WithoutATrayHostTheWindowIsMinimisedInsteadOfHidden)
{
    trayAvailable = false;
    auto w = Create();
    w->show();
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->isMinimized());
    w->ShowMainWindow();
    EXPECT_FALSE(w->isMinimized());
}

TEST_F(MainWindowTest, AFailureWhileTheWindowIsCreatedShowsInformationAndEnds)
{
    MainWindowServices services;
    services.createChatClient
        = []() -> std::unique_ptr<ChatClient> { throw ChatClientError(QStringLiteral("cannot create the control")); };
    MainWindow w(services);
    EXPECT_TRUE(w.CreationFailed());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Information"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("cannot create the control"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    QCoreApplication::removePostedEvents(nullptr);
}

TEST_F(MainWindowTest, AProgramFolderThatCannotBeWrittenGivesAWorkingWindowThatSavesNothing)
{
    folder.write(QStringLiteral("notAFolder"), "x");
    platform::SetExecutableFolder(folder.file(QStringLiteral("notAFolder")));
    auto w = Create();
    EXPECT_FALSE(w->CreationFailed());
    EXPECT_EQ(w->m_sendLanguageBox->count(), 0);
    w->startTranslation();
    ASSERT_EQ(boxes.size(), 1u) << "the start still asks for a language";
    w.reset();
    EXPECT_EQ(folder.read(QStringLiteral("notAFolder")), QByteArray("x"));
}

TEST_F(MainWindowTest, EveryCaptionFitsItsControlInBothLanguages)
{
    for (int langIndex : {0, 1}) {
        SCOPED_TRACE(langIndex);
        WriteSettings("LangIndex=" + QByteArray::number(langIndex) + "\r\n");
        auto w = Create();
        w->show();
        for (QWidget *control : w->findChildren<QWidget *>()) {
            int needed = 0;
            QString text;
            if (auto *box = qobject_cast<QCheckBox *>(control)) {
                text = box->text();
                needed = box->sizeHint().width();
            } else if (auto *button = qobject_cast<QPushButton *>(control)) {
                text = button->text();
                needed = button->fontMetrics().horizontalAdvance(text) + 6; // the button's frame
            } else if (auto *label = qobject_cast<QLabel *>(control); label && !label->text().isEmpty()) {
                text = label->text();
                // A label that wraps its lines must have room for all of them.
                if (label->wordWrap()) {
                    EXPECT_LE(label->heightForWidth(label->width()), label->height())
                        << qPrintable(control->objectName()) << ": " << qPrintable(text);
                    continue;
                }
                needed = label->fontMetrics().horizontalAdvance(text);
            }
            EXPECT_LE(needed, control->width()) << qPrintable(control->objectName()) << ": " << qPrintable(text);
        }
        // A caption beside its value or chooser ends before it.
        const std::pair<QLabel *, QWidget *> pairs[] = {{w->m_sendLanguageLabel, w->m_sendLanguageBox},
            {w->m_receiveLanguageLabel, w->m_receiveLanguageBox}, {w->m_versionTitle, w->m_versionLabel},
            {w->m_emailTitle, w->m_emailLabel}, {w->m_homePageTitle, w->m_homePageLabel}};
        for (const auto &[caption, value] : pairs)
            EXPECT_LT(caption->x() + caption->fontMetrics().horizontalAdvance(caption->text()), value->x())
                << qPrintable(caption->text());
    }
}

// A translation that finds no service is handed on to the program, which may start its own; when
// that keeps ending, the status line says so in the interface language, across a switch, until a
// service answers.
TEST_F(MainWindowTest, AnUnreachableServiceIsHandedOnAndOneGivenUpIsToldInTheStatusLine)
{
    std::atomic<bool> reachAnswers = false;
    fetchServiceReach = [&](const std::function<bool()> &) -> platform::Result<ServiceReach> {
        if (!reachAnswers)
            return platform::Error{QStringLiteral("no service in this test")};
        return ServiceReach{};
    };
    auto w = Create();
    w->show();
    static_cast<TranslatorHost &>(*w).ServiceUnreachable();
    EXPECT_EQ(serviceUnreachableTold, 1);
    EXPECT_FALSE(w->m_linkStateLabel->isVisibleTo(w.get()));

    w->ShowServiceGivenUp();
    QStringList told;
    for (int index : {1, 0, 1}) {
        SCOPED_TRACE(index);
        w->chooseInterfaceLanguage(index);
        told.append(w->GetMessageText(QStringLiteral("SERVICE_GIVEN_UP")));
        EXPECT_TRUE(told.back().contains(QLatin1String("Logs/parlavox-service.log"))) << told.back().toStdString();
        EXPECT_EQ(w->m_linkStateLabel->text(), told.back());
        EXPECT_TRUE(w->m_linkStateLabel->isVisible());
        EXPECT_GE(w->height(), w->m_linkStateLabel->geometry().bottom()) << "the whole notice is in the window";
    }
    EXPECT_NE(told[0], told[1]) << "each interface language has its own text";

    // A service that answers later (one the user started, say) takes the notice back.
    reachAnswers = true;
    w->RefreshServiceReach();
    EXPECT_TRUE(WaitUntil([&] { return !w->m_linkStateLabel->isVisibleTo(w.get()); }));
    EXPECT_EQ(w->m_linkStateLabel->text(), QString());
}
