#pragma once

// A real Pidgin on a real XMPP server with three partners, and the backend linked to it: the
// fixture of the backend's tests.

#include "chatclient/pidgin/PidginClient.h"
#include "chatclient/pidgin/SharedDesktop.h"
#include "support/Wait.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace std::chrono_literals;

struct Raised {
    QString body;
    QString chatTitle;
    QString partnerHandle;
    int status = 0;
    qint64 atNs = 0;
};

struct Member {
    QString handle;
    QString fullName;
    QString displayName;
    bool operator==(const Member &) const = default;
};

inline void PrintTo(const Member &m, std::ostream *os)
{
    *os << '{' << m.handle.toStdString() << ", " << m.fullName.toStdString() << ", " << m.displayName.toStdString()
        << '}';
}

inline std::vector<Member> MembersOf(ChatConversation &chat)
{
    std::vector<Member> members;
    const std::shared_ptr<ChatUserList> users = chat.ChatMembers();
    for (int k = 1; k <= users->ItemCount(); ++k) {
        const std::shared_ptr<ChatUser> user = users->ItemAt(k);
        members.push_back({user->UserHandle(), user->UserFullName(), user->UserDisplayName()});
    }
    return members;
}

// The open chat with this title, or null.
inline std::shared_ptr<ChatConversation> FindChat(ChatClient &chatClient, const QString &title)
{
    const std::shared_ptr<ChatConversationList> chats = chatClient.OpenChats();
    for (int i = 1; i <= chats->ItemCount(); ++i) {
        if (chats->ItemAt(i)->ChatTitle() == title)
            return chats->ItemAt(i);
    }
    return nullptr;
}

class PidginClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        desktop = SharedPidginDesktop();
        if (!desktop)
            return;
        for (const char *user : {"anna", "bob", "carol"}) {
            partners.push_back(desktop->StartPartner(QString::fromLatin1(user)));
            if (!partners.back())
                partnerError = desktop->Error();
        }
    }

    static void TearDownTestSuite() { partners.clear(); }

    void SetUp() override
    {
        ASSERT_TRUE(desktop) << qPrintable(SharedPidginDesktopError());
        ASSERT_TRUE(partnerError.isEmpty()) << qPrintable(partnerError);
        bus = SharedPidginBus();
        ASSERT_TRUE(bus.isConnected());
        client = std::make_unique<PidginClient>(bus);
        client->SetOnMessageStatus([this](const std::shared_ptr<ChatMessage> &message, int status) {
            const std::shared_ptr<ChatConversation> chat = message->MessageChat();
            raised.push_back(
                {message->MessageBody(), chat->ChatTitle(), chat->PartnerHandle(), status, clock.nsecsElapsed()});
        });
        clock.start();
        ASSERT_NO_THROW(client->AttachToClient(8, true));
    }

    // The contact list as the backend gives it, by handle.
    std::vector<Member> Contacts()
    {
        std::vector<Member> contacts;
        const std::shared_ptr<ChatUserList> users = client->ContactList();
        for (int k = 1; k <= users->ItemCount(); ++k) {
            const std::shared_ptr<ChatUser> user = users->ItemAt(k);
            contacts.push_back({user->UserHandle(), user->UserFullName(), user->UserDisplayName()});
        }
        std::sort(
            contacts.begin(), contacts.end(), [](const Member &a, const Member &b) { return a.handle < b.handle; });
        return contacts;
    }

    // The contact with this handle, or a member with an empty handle.
    Member Contact(const QString &handle)
    {
        for (const Member &m : Contacts()) {
            if (m.handle == handle)
                return m;
        }
        return {};
    }

    XmppPartner &Anna() { return *partners[0]; }
    XmppPartner &Bob() { return *partners[1]; }
    XmppPartner &Carol() { return *partners[2]; }
    QString Me() const { return desktop->Jid(QStringLiteral("me")); }

    // A call to Pidgin outside the backend, for setting up a case.
    QVariant Purple(const QString &method, const QVariantList &arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("im.pidgin.purple.PurpleService"),
            QStringLiteral("/im/pidgin/purple/PurpleObject"), QStringLiteral("im.pidgin.purple.PurpleInterface"),
            method);
        call.setArguments(arguments);
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
            << qPrintable(method) << ": " << qPrintable(reply.errorMessage());
        return reply.arguments().value(0);
    }

    int Account() { return qdbus_cast<QList<int>>(Purple(QStringLiteral("PurpleAccountsGetAllActive"), {})).value(0); }

    // Closes Pidgin's one-to-one conversation with this partner, if there is one.
    void CloseConversationWith(const QString &jid)
    {
        const int conversation
            = Purple(QStringLiteral("PurpleFindConversationWithAccount"), {1, jid, Account()}).toInt();
        if (conversation != 0)
            Purple(QStringLiteral("PurpleConversationDestroy"), {conversation});
    }

    // Joins a room from Pidgin's side and returns the room's chat once the partner shows in it.
    std::shared_ptr<ChatConversation> JoinRoomWith(XmppPartner &partner, const QString &room, const QString &nick)
    {
        EXPECT_TRUE(partner.JoinRoom(desktop->RoomJid(room), nick)) << qPrintable(partner.Error());
        EXPECT_TRUE(desktop->PidginJoinRoom(room));

        std::shared_ptr<ChatConversation> chat;
        WaitUntil([&] {
            chat = FindChat(*client, desktop->RoomJid(room));
            if (!chat)
                return false;
            for (const Member &member : MembersOf(*chat)) {
                if (member.handle == nick)
                    return true;
            }
            return false;
        });
        return chat;
    }

    // What was raised, for a failure's message.
    std::string RaisedText() const
    {
        QStringList lines;
        for (const Raised &r : raised)
            lines.append(QStringLiteral("[%1] %2").arg(r.chatTitle, r.body));
        return lines.join(u'\n').toStdString();
    }

    bool WaitForRaised(size_t count, int seconds = 10)
    {
        return WaitUntil([&] { return raised.size() >= count; }, seconds);
    }

    static inline PidginDesktop *desktop = nullptr;
    static inline std::vector<std::unique_ptr<XmppPartner>> partners;
    static inline QString partnerError;

    QDBusConnection bus{QString()};
    std::unique_ptr<PidginClient> client;
    std::vector<Raised> raised;
    QElapsedTimer clock;
};
