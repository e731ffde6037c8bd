// A translation service started beside the program ends: the next translation that finds nothing
// there starts the program's own, and the one after it is translated again.

#include "translator/TranslatorWindow.h"

#include "FakeTranslatorHost.h"
#include "platform/core/StoredNames.h"
#include "service/process/ServiceProcess.h"
#include "support/AppFolder.h"
#include "support/ScriptedChatClient.h"
#include "support/Wait.h"
#include "translate/LocalService.h"
#include "translate/TranslateText.h"
#include "translate/TranslationWorker.h"

#include <QComboBox>
#include <QTemporaryDir>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

using User = ScriptedChatClient::User;
const User kMe{QStringLiteral("me.handle"), QStringLiteral("Me Myself"), QString()};
const User kAnna{QStringLiteral("anna.h"), QStringLiteral("Anna Lee"), QString()};

class ServiceTakeOverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        outside = std::make_unique<ServiceProcess>(QStringList{QStringLiteral("--no-speech")});
        ASSERT_TRUE(outside->Started()) << outside->Log().toStdString();
        port = outside->Port();
        qputenv("PARLAVOX_SERVICE_HOST", outside->HostAndPort());
        InitServiceHost();
        StartTranslationWorkers();

        client.AddChat(QStringLiteral("Anna Lee"), kAnna.handle, {kMe, kAnna});
        host.chatClient = &client;
        host.chats = {{QStringLiteral("Anna Lee"), kAnna.handle}};
        host.catalogue = {{QStringLiteral("English"), "en"}, {QStringLiteral("Spanish"), "es"}};
        host.messages = {{QStringLiteral("SAY_WORD"), QStringLiteral("says:")},
            {QLatin1String(stored::message::kTranslateServiceDown), QStringLiteral("(service down)")}};
        // As the program answers.
        host.serviceUnreachable = [this] {
            ++unreachable;
            own.StartForUnansweredServiceHost(
                AppFolder::BuildBinFolder(), logs.filePath(QStringLiteral("service.log")));
        };
        window = std::make_unique<TranslatorWindow>(&host);
        window->SetCaption(QStringLiteral("Anna Lee"));
        QComboBox send;
        send.addItem(QStringLiteral("English"), QByteArray("en"));
        window->chooseSendLanguage(&send);
        QComboBox receive;
        receive.addItem(QStringLiteral("Spanish"), QByteArray("es"));
        window->chooseReceiveLanguage(&receive);
    }

    void TearDown() override
    {
        window.reset();
        StopTranslationWorkers();
        own.Stop();
        qunsetenv("PARLAVOX_SERVICE_HOST");
        InitServiceHost();
    }

    // Receives `text`; whether its translation was shown (rather than the service's failure).
    bool ReceiveTranslated(const QString &text)
    {
        window->m_receivePane->clear();
        QueueRecvTranslation(text, window->GetRecvLangCode(), window->GetSendLangCode(),
            MethodTokenProvider<&TranslatorHost::GetRequestToken>(&host), window->RecvTranslatedEvent(), 30);
        EXPECT_TRUE(WaitUntil([&] { return window->m_receivePane->toPlainText().contains(text); }, 60));
        const QString pane = window->m_receivePane->toPlainText();
        return pane.contains(QStringLiteral("{ ")) && !pane.contains(QStringLiteral("(service down)"));
    }

    std::unique_ptr<ServiceProcess> outside;
    quint16 port = 0;
    QTemporaryDir logs;
    LocalService own;
    int unreachable = 0;
    AppFolder folder{false};
    ScriptedChatClient client;
    FakeTranslatorHost host;
    std::unique_ptr<TranslatorWindow> window;
};

} // namespace

TEST_F(ServiceTakeOverTest, AServiceStartedBesideTheProgramThatIsKilledIsReplacedByTheProgramsOwn)
{
    // While the outside service answers, nothing of ours is started.
    EXPECT_TRUE(ReceiveTranslated(QStringLiteral("Buenos días")));
    EXPECT_EQ(unreachable, 0);
    EXPECT_FALSE(
        own.StartForUnansweredServiceHost(AppFolder::BuildBinFolder(), logs.filePath(QStringLiteral("service.log"))));
    EXPECT_FALSE(own.Running());

    ASSERT_EQ(::kill(outside->Pid(), SIGKILL), 0);
    ASSERT_TRUE(WaitUntil([&] { return !SomethingListensAt(port); }));
    outside.reset();

    // The message that finds nothing there fails, and has ours started at the same place.
    EXPECT_FALSE(ReceiveTranslated(QStringLiteral("Buenas noches")));
    EXPECT_EQ(unreachable, 1);
    ASSERT_TRUE(own.Running());
    ASSERT_TRUE(WaitUntil([&] { return SomethingListensAt(port); }, 30));

    // The next one is translated, and a failure while ours runs starts nothing more.
    EXPECT_TRUE(ReceiveTranslated(QStringLiteral("Muchas gracias")));
    const qint64 ours = own.ProcessId();
    host.ServiceUnreachable();
    EXPECT_EQ(own.ProcessId(), ours);
}
