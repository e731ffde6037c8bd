// The main window's languages and options: the catalogue in its choosers, the stored positions and
// check boxes, a fresh install's pair, and the languages the service cannot reach.

#include "shell/MainWindowFixture.h"

TEST_F(MainWindowTest, StoredPositionOutsideTheListAsksForALanguageAndStoresMinusOne)
{
    WriteSettings("SendIndex=40\r\nRecvIndex=3\r\n");
    auto w = Create();
    EXPECT_EQ(w->m_sendLanguageBox->currentIndex(), -1);
    EXPECT_EQ(w->m_receiveLanguageBox->currentIndex(), 3);
    w->startTranslation();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, w->GetMessageText(QStringLiteral("NOT_SELECT_SENDLANG")));
    EXPECT_EQ(boxes[0].caption, w->GetMessageText(QStringLiteral("HINT_CAPTION")));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(client->calls.isEmpty());

    w->m_sendLanguageBox->setCurrentIndex(5);
    w->m_receiveLanguageBox->setCurrentIndex(-1);
    w->startTranslation();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, w->GetMessageText(QStringLiteral("NOT_SELECT_RECVLANG")));
    w.reset();
    EXPECT_TRUE(folder.read(QStringLiteral("ConfigEN.ini")).contains("SendIndex=5\r\nRecvIndex=-1\r\n"));
}

TEST_F(MainWindowTest, CatalogueLineWithoutColonGivesAnEmptyItemThatCannotStart)
{
    folder.write(QStringLiteral("LangsCN.ini"),
        Utf16File(QStringLiteral("[List]\r\na=中文:zh-CN\r\nb=broken\r\nc=英语:en\r\n")));
    WriteSettings("SendIndex=1\r\n");
    auto w = Create();
    EXPECT_EQ(w->m_sendLanguageBox->count(), 3);
    EXPECT_EQ(w->m_sendLanguageBox->currentText(), QString());
    w->startTranslation();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, w->GetMessageText(QStringLiteral("NOT_SELECT_SENDLANG")));
}

TEST_F(MainWindowTest, ChoosersKeepTheWholeCatalogueWhenTranslatorWindowsAreCreated)
{
    // A catalogue longer than the built-in list, and interface texts that carry item lists for the
    // choosers: every new translator window applies the texts to every open window.
    QString catalogue = QStringLiteral("[List]\r\n");
    for (int i = 0; i < 16; ++i)
        catalogue += QStringLiteral("k%1=语种%1:c%1\r\n").arg(i);
    folder.write(QStringLiteral("LangsCN.ini"), Utf16File(catalogue));
    const QString items = QStringLiteral("中文(简体)<BR>中文(繁体)<BR>英语");
    folder.write(QStringLiteral("CHS.txt"),
        Utf16File(QStringLiteral("TfrmSkype_Main.cbbSendLang.Items.Text=") + items
            + QStringLiteral("\r\nTfrmSkype_Main.cbbRecvLang.Items.Text=") + items
            + QStringLiteral("\r\nTfrmSkype_Main.btnStart.Caption=开始\r\n")));
    WriteSettings("SendIndex=15\r\nRecvIndex=14\r\n");
    auto w = Create();
    EXPECT_EQ(w->m_startButton->text(), QStringLiteral("开始"));
    for (int round = 0; round < 2; ++round) {
        TranslatorWindow monitor(w.get());
        for (QComboBox *box : {w->m_sendLanguageBox, w->m_receiveLanguageBox}) {
            ASSERT_EQ(box->count(), 16) << round;
            EXPECT_EQ(box->itemText(0), QStringLiteral("语种0"));
        }
        EXPECT_EQ(w->m_sendLanguageBox->currentText(), QStringLiteral("语种15"));
        EXPECT_EQ(w->m_receiveLanguageBox->currentText(), QStringLiteral("语种14"));
    }
    w.reset();
    EXPECT_TRUE(folder.read(QStringLiteral("ConfigEN.ini")).contains("SendIndex=15\r\nRecvIndex=14\r\n"));
}

TEST_F(MainWindowTest, OptionCheckBoxesAreRestoredAtStartAndStoredAtExit)
{
    WriteSettings("LangIndex=1\r\nNeedConfirm=1\r\nAutoRead=1\r\nSaveHistory=0\r\n");
    auto w = Create();
    EXPECT_TRUE(w->m_confirmCheck->isChecked());
    EXPECT_TRUE(w->m_readAloudCheck->isChecked());
    EXPECT_FALSE(w->m_saveHistoryCheck->isChecked());
    EXPECT_TRUE(w->NeedConfirm() && w->AutoRead() && !w->SaveHistory());
    w->m_confirmCheck->setChecked(false);
    w->m_saveHistoryCheck->setChecked(true);
    w.reset();
    EXPECT_TRUE(
        folder.read(QStringLiteral("ConfigEN.ini")).contains("NeedConfirm=0\r\nAutoRead=1\r\nSaveHistory=1\r\n"))
        << folder.read(QStringLiteral("ConfigEN.ini")).constData();
}

// A fresh install on a German desktop starts in English with German and English; once the service
// tells that it has no German pair, it takes English and Spanish, unless the user chose meanwhile.

TEST_F(MainWindowTest, AFreshInstallTakesAPairTheServiceTranslates)
{
    SetDesktopLocaleName(QStringLiteral("de_DE.UTF-8"));
    std::atomic<bool> answer = false;
    std::atomic<bool> answered = false;
    askOfflinePairs = [&](const std::atomic<bool> &cancelled) -> std::optional<OfflinePairQuality> {
        while (!answer && !cancelled)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        answered = true;
        return [](const QByteArray &source, const QByteArray &target) {
            return (source == "en" && target == "es") || (source == "es" && target == "en") ? 2 : 0;
        };
    };
    for (bool userChooses : {false, true}) {
        SCOPED_TRACE(userChooses);
        QFile::remove(folder.file(QStringLiteral("ConfigEN.ini")));
        answer = false;
        answered = false;
        auto w = Create();
        EXPECT_EQ(w->m_startButton->text(), QStringLiteral("Start translation"));
        EXPECT_EQ(w->m_sendLanguageBox->currentText(), QStringLiteral("German"));
        EXPECT_EQ(w->m_receiveLanguageBox->currentText(), QStringLiteral("English"));
        if (userChooses)
            w->m_receiveLanguageBox->setCurrentIndex(3);
        answer = true;
        ASSERT_TRUE(WaitUntil([&] { return answered.load(); }));
        const QString expected = userChooses ? QStringLiteral("German/French") : QStringLiteral("English/Spanish");
        EXPECT_TRUE(WaitUntil([&] {
            return w->m_sendLanguageBox->currentText() + QLatin1Char('/') + w->m_receiveLanguageBox->currentText()
                == expected;
        }));
        EXPECT_TRUE(HoldsFor(
            [&] {
                return w->m_sendLanguageBox->currentText() + QLatin1Char('/') + w->m_receiveLanguageBox->currentText()
                    == expected;
            },
            std::chrono::milliseconds(300)));
    }
    SetDesktopLocaleName(QStringLiteral("zh_CN.UTF-8"));
}

// The questions to the service start no thread before the window is up: they wait for its first
// paint (or a second, for a window that is not shown).

TEST_F(MainWindowTest, TheServiceIsAskedOnlyOnceTheWindowIsShown)
{
    std::atomic<int> reachAsked = 0;
    std::atomic<int> pairsAsked = 0;
    fetchServiceReach = [&](const std::function<bool()> &) -> platform::Result<ServiceReach> {
        ++reachAsked;
        return platform::Error{QStringLiteral("no service in this test")};
    };
    askOfflinePairs = [&](const std::atomic<bool> &) -> std::optional<OfflinePairQuality> {
        ++pairsAsked;
        return std::nullopt;
    };
    QFile::remove(folder.file(QStringLiteral("ConfigEN.ini")));
    auto w = Create();
    EXPECT_TRUE(HoldsFor([&] { return reachAsked == 0 && pairsAsked == 0; }, std::chrono::milliseconds(200)));
    w->show();
    EXPECT_TRUE(WaitUntil([&] { return reachAsked >= 1 && pairsAsked == 1; }));
}

// A stand-in service on 127.0.0.1 whose /status lacks a few pairs. Its answer is held back until
// the window is up: the question does not hold the window. Then each chooser marks the languages
// that cannot pair with the other chooser's, in the interface language, without moving or
// disabling them; the stored positions are what they were; a translator window's menus follow.

TEST_F(MainWindowTest, ChoosersMarkTheLanguagesTheServiceLacksWithoutWaitingForIt)
{
    LocalHttpServer service;
    std::mutex mutex;
    std::condition_variable released;
    bool answer = false;
    service.setHandler([&](const LocalHttpServer::Request &request) {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return answer; });
        if (request.target != "/status")
            return LocalHttpServer::Reply{404, "not found"};
        return LocalHttpServer::Reply{200,
            R"({"pairs":[{"source":"en","target":"es"},{"source":"es","target":"en"},)"
            R"({"source":"en","target":"fr","via":"es"},{"source":"fr","target":"en","via":"es"},)"
            R"({"source":"zh-CN","target":"en"}]})",
            "application/json"};
    });
    const auto release = [&](bool value) {
        std::lock_guard lock(mutex);
        answer = value;
        released.notify_all();
    };
    // Whatever happens, the stand-in's handler is let go before the stand-in stops.
    const std::unique_ptr<void, std::function<void(void *)>> letGo(&answer, [&](void *) { release(true); });
    qputenv("PARLAVOX_SERVICE_HOST", QByteArray::fromStdString(service.hostAndPort()));
    InitServiceHost();
    fetchServiceReach = nullptr;

    const struct {
        QByteArray langIndex;
        QString english; // index 2, the send language
        QString japanese; // index 5 in the receive chooser: neither way
        QString japaneseHint;
        QString chinese; // index 0 in the receive chooser: only from English is missing
        QString chineseHint;
        QString french; // index 3: both ways through Spanish
    } cases[] = {
        {"1", QStringLiteral("English"), QStringLiteral("Japanese (not available here)"),
            QStringLiteral("No Japanese -> English, English -> Japanese translation here; a translation server can "
                           "add it: Settings"),
            QStringLiteral("Chinese (Simplified) (not available here)"),
            QStringLiteral(
                "No English -> Chinese (Simplified) translation here; a translation server can add it: Settings"),
            QStringLiteral("French")},
        {"0", QStringLiteral("英语"), QStringLiteral("日语 (此处不可用)"),
            QStringLiteral("这里没有 日语 -> 英语, 英语 -> 日语 的翻译；可在“设置”中添加翻译服务器"),
            QStringLiteral("中文(简体) (此处不可用)"),
            QStringLiteral("这里没有 英语 -> 中文(简体) 的翻译；可在“设置”中添加翻译服务器"), QStringLiteral("法语")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.langIndex.constData());
        release(false);
        service.clearRequests();
        WriteSettings("LangIndex=" + c.langIndex + "\r\nSendIndex=2\r\nRecvIndex=5\r\n");
        auto w = Create();
        QComboBox *send = w->m_sendLanguageBox;
        QComboBox *recv = w->m_receiveLanguageBox;
        EXPECT_EQ(recv->itemText(5), c.japanese.left(c.japanese.indexOf(u' '))) << "nothing is known yet";
        ASSERT_TRUE(WaitUntil([&] { return service.requestCount() > 0; }));
        release(true);
        ASSERT_TRUE(WaitUntil([&] { return recv->itemText(5) == c.japanese; })) << recv->itemText(5).toStdString();
        EXPECT_EQ(recv->itemData(5, Qt::ToolTipRole).toString(), c.japaneseHint);
        EXPECT_EQ(recv->itemText(0), c.chinese);
        EXPECT_EQ(recv->itemData(0, Qt::ToolTipRole).toString(), c.chineseHint);
        EXPECT_EQ(recv->itemText(2), c.english);
        EXPECT_EQ(recv->itemText(3), c.french);
        EXPECT_EQ(recv->count(), 14);
        for (int i = 0; i < recv->count(); ++i)
            EXPECT_TRUE(recv->model()->index(i, 0).flags() & Qt::ItemIsEnabled) << i;
        // The send chooser marks against Japanese, the partner's language: no English either way.
        EXPECT_TRUE(send->itemText(2).startsWith(c.english + u' ')) << send->itemText(2).toStdString();
        EXPECT_EQ(send->currentData().toByteArray(), QByteArray("en"));
        EXPECT_EQ(recv->currentData().toByteArray(), QByteArray("ja"));

        // A translator window takes the codes the choosers hand out, and marks its menus alike.
        TranslatorWindow monitor(w.get());
        monitor.chooseSendLanguage(send);
        monitor.chooseReceiveLanguage(recv);
        EXPECT_EQ(monitor.GetSendLangCode(), QByteArray("en"));
        EXPECT_EQ(monitor.GetRecvLangCode(), QByteArray("ja"));
        QStringList marked;
        for (const QAction *group : monitor.m_receiveLanguageMenu->actions()) {
            for (const QAction *item : group->menu()->actions()) {
                if (item->toolTip() != item->text())
                    marked.append(item->text());
            }
        }
        EXPECT_TRUE(marked.contains(c.japanese)) << marked.join(u'|').toStdString();

        // Choosing Spanish to write in: French pairs with it no more, Japanese stays marked.
        send->setCurrentIndex(13);
        EXPECT_NE(recv->itemText(3), c.french);
        EXPECT_EQ(recv->itemText(2), c.english);
        w.reset();
        EXPECT_TRUE(folder.read(QStringLiteral("ConfigEN.ini")).contains("SendIndex=13\r\nRecvIndex=5\r\n"));
    }
    qunsetenv("PARLAVOX_SERVICE_HOST");
    InitServiceHost();
}
