// The Pidgin backend while Pidgin comes and goes: quitting and coming back while linked, awaited,
// hung, and conversations that went offline or rooms that were left.

#include "chatclient/pidgin/PidginClientFixture.h"

namespace {

TEST_F(PidginClientTest, PidginQuittingFailsEveryCallUntilItIsBackAndLinkedAgainByItself)
{
    std::vector<bool> states;
    client->SetOnLinkState([&](bool linked) { states.push_back(linked); });
    client->SendMessageToUser(Anna().Jid(), QStringLiteral("before"));
    XmppPartner::Received received;
    ASSERT_TRUE(Anna().WaitForMessage(received));
    const std::shared_ptr<ChatConversation> chat = FindChat(*client, QStringLiteral("Anna Lee"));
    ASSERT_TRUE(chat);

    desktop->StopPidgin();
    ASSERT_TRUE(WaitUntil([&] { return !states.empty(); }));
    EXPECT_EQ(states, std::vector<bool>{false});
    EXPECT_FALSE(client->ClientObject()->IsClientRunning());
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(client->ClientVersion(), ChatClientError);
    EXPECT_THROW(client->OpenChats(), ChatClientError);
    EXPECT_THROW(client->ContactList(), ChatClientError);
    EXPECT_THROW(client->SendMessageToUser(Anna().Jid(), QStringLiteral("x")), ChatClientError);
    EXPECT_THROW(chat->ChatTitle(), ChatClientError);
    EXPECT_THROW(chat->SendToChat(QStringLiteral("x")), ChatClientError);
    EXPECT_THROW(client->AttachToClient(8, false), ChatClientError);
    EXPECT_LT(timer.elapsed(), PidginClient::CallTimeoutMs) << "calls to a Pidgin that is gone must not wait";

    // Pidgin comes back: linked again without being asked, and said so once.
    ASSERT_TRUE(desktop->StartPidgin()) << qPrintable(desktop->Error());
    ASSERT_TRUE(WaitUntil([&] { return states.size() >= 2; }));
    WaitFor(200ms);
    EXPECT_EQ(states, (std::vector<bool>{false, true}));
    EXPECT_EQ(client->ClientVersion(), QStringLiteral("2.14.12"));
    EXPECT_THROW(chat->ChatTitle(), ChatClientError) << "a chat of the Pidgin before is gone";

    // Messages are raised again, once each.
    raised.clear();
    Anna().SendMessage(Me(), QStringLiteral("after the restart"));
    ASSERT_TRUE(WaitForRaised(1, 15));
    WaitFor(300ms);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].body, QStringLiteral("after the restart"));
    EXPECT_EQ(raised[0].chatTitle, QStringLiteral("Anna Lee"));
    // The contacts are those of the new Pidgin.
    EXPECT_TRUE(WaitUntil([&] { return Contact(Anna().Jid()).displayName == QStringLiteral("Anna Lee"); }));
    EXPECT_EQ(Contacts().size(), 3u);

    // Once detached, a Pidgin that comes back is left alone.
    client->DetachFromClient();
    desktop->StopPidgin();
    ASSERT_TRUE(desktop->StartPidgin()) << qPrintable(desktop->Error());
    WaitFor(500ms);
    EXPECT_EQ(states, (std::vector<bool>{false, true}));
    EXPECT_THROW(client->ClientVersion(), ChatClientError);
}

TEST_F(PidginClientTest, WaitForPidginEndsWhenItComesOrAtCancel)
{
    desktop->StopPidgin();
    ASSERT_TRUE(WaitUntil([&] { return !client->ClientObject()->IsClientRunning(); }));

    // Cancelled from within the wait (as a click on Stop is handled): it ends at once.
    QTimer::singleShot(200, [&] { client->CancelAttach(); });
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(client->AttachToClient(8, true), ChatClientCancelled);
    EXPECT_LT(timer.elapsed(), PidginClient::AttachTimeoutMs / 2);

    // The wait serves the event loop and ends when Pidgin's service appears.
    bool started = false;
    QTimer::singleShot(200, [&] { started = desktop->StartPidgin(); });
    ASSERT_NO_THROW(client->AttachToClient(8, true));
    ASSERT_TRUE(WaitUntil([&] { return started; }, 30)) << qPrintable(desktop->Error());
    EXPECT_EQ(client->ClientVersion(), QStringLiteral("2.14.12"));
}

TEST_F(PidginClientTest, SendingIntoAnOfflineConversationOrALeftRoomFails)
{
    const std::shared_ptr<ChatConversation> room = JoinRoomWith(Bob(), QStringLiteral("hall"), QStringLiteral("bob"));
    ASSERT_TRUE(room);
    client->SendMessageToUser(Anna().Jid(), QStringLiteral("hello"));
    XmppPartner::Received received;
    ASSERT_TRUE(Anna().WaitForMessage(received));
    const std::shared_ptr<ChatConversation> anna = FindChat(*client, QStringLiteral("Anna Lee"));
    ASSERT_TRUE(anna);

    // Pidgin would take both and send nothing.
    const int chat = Purple(QStringLiteral("PurpleConvChat"),
        {Purple(QStringLiteral("PurpleFindConversationWithAccount"),
            {2, desktop->RoomJid(QStringLiteral("hall")), Account()})})
                         .toInt();
    Purple(QStringLiteral("PurpleConvChatLeft"), {chat});
    EXPECT_THROW(room->SendToChat(QStringLiteral("into the left room")), ChatClientError);

    const int account = Account();
    Purple(QStringLiteral("PurpleAccountDisconnect"), {account});
    const auto reconnect = qScopeGuard([&] {
        Purple(QStringLiteral("PurpleAccountConnect"), {account});
        WaitUntil([&] { return Purple(QStringLiteral("PurpleAccountIsConnected"), {account}).toInt() != 0; }, 20);
    });
    ASSERT_TRUE(WaitUntil([&] { return Purple(QStringLiteral("PurpleAccountIsConnected"), {account}).toInt() == 0; }));
    EXPECT_THROW(anna->SendToChat(QStringLiteral("while offline")), ChatClientError);
    EXPECT_THROW(client->SendMessageToUser(Anna().Jid(), QStringLiteral("while offline")), ChatClientError);
    EXPECT_FALSE(Anna().WaitForMessage(received, 500)) << qPrintable(received.body);
}

TEST_F(PidginClientTest, ARoomsReplayedBacklogIsNotRaisedButLiveMessagesAre)
{
    // Carol talks in the room before the user joins; the room replays it to Pidgin on joining.
    const QString roomJid = desktop->RoomJid(QStringLiteral("backlog"));
    ASSERT_TRUE(Carol().JoinRoom(roomJid, QStringLiteral("carol"))) << qPrintable(Carol().Error());
    Carol().SendToRoom(roomJid, QStringLiteral("said before you came"));
    Carol().SendToRoom(roomJid, QStringLiteral("also before"));
    WaitFor(300ms);
    ASSERT_TRUE(desktop->PidginJoinRoom(QStringLiteral("backlog")));
    ASSERT_TRUE(WaitUntil([&] { return FindChat(*client, roomJid) != nullptr; }));
    WaitFor(1000ms); // the backlog comes with the joining

    Carol().SendToRoom(roomJid, QStringLiteral("live now"));
    ASSERT_TRUE(WaitForRaised(1)) << RaisedText();
    WaitFor(300ms);
    ASSERT_EQ(raised.size(), 1u) << RaisedText();
    EXPECT_EQ(raised[0].body, QStringLiteral("live now"));
    EXPECT_EQ(raised[0].chatTitle, roomJid);
}

TEST_F(PidginClientTest, HungPidginCostsOneShortTimeOut)
{
    const qint64 pid = desktop->PidginPid();
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGSTOP);
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(client->OpenChats(), ChatClientError);
    const qint64 first = timer.restart();
    EXPECT_THROW(client->ClientVersion(), ChatClientError);
    const qint64 next = timer.elapsed();
    ::kill(static_cast<pid_t>(pid), SIGCONT);

    EXPECT_LT(first, 3 * PidginClient::CallTimeoutMs);
    EXPECT_LT(next, PidginClient::CallTimeoutMs) << "after one time-out, calls fail at once for a while";
    // Linking again asks at once.
    ASSERT_TRUE(WaitUntil([&] {
        try {
            client->AttachToClient(8, false);
            return true;
        } catch (const ChatClientError &) {
            return false;
        }
    }));
    EXPECT_EQ(client->ClientVersion(), QStringLiteral("2.14.12"));
}

} // namespace
