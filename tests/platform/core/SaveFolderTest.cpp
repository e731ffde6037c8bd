#include "platform/core/SaveFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(SaveFolder, TheLastFolderWhileItIsThereElseDocumentsElseHome)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString last = root.filePath(QStringLiteral("last"));
    const QString documents = root.filePath(QStringLiteral("Documents"));
    const QString home = root.path();
    const QString gone = root.filePath(QStringLiteral("gone"));
    const QString file = root.filePath(QStringLiteral("a file"));
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("last")));
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("Documents")));
    QFile plain(file);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    const struct {
        const char *what;
        QString lastUsed;
        QString documents;
        QString expected;
    } cases[] = {
        {"the folder last saved to", last, documents, last},
        {"nothing saved yet", {}, documents, documents},
        {"the last folder was removed", gone, documents, documents},
        {"a file where the last folder was", file, documents, documents},
        {"no documents folder", {}, gone, home},
        {"neither there", gone, gone, home},
        {"no documents folder named", {}, {}, home},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::SaveDialogFolder(c.lastUsed, c.documents, home), c.expected);
    }
}

// The user's folders as the desktop names them, never the folder the program runs in.
TEST(SaveFolder, StartsInTheUsersDocumentsOrHomeThenWhereTheLastSaveWent)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_CONFIG_HOME");

    EXPECT_EQ(platform::StartingSaveFolder(), home.path());
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Documents")));
    EXPECT_EQ(platform::StartingSaveFolder(), home.filePath(QStringLiteral("Documents")));
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("exports")));
    platform::RememberSaveFolder(home.filePath(QStringLiteral("exports/day.txt")));
    EXPECT_EQ(platform::StartingSaveFolder(), home.filePath(QStringLiteral("exports")));
    ASSERT_TRUE(QDir(home.filePath(QStringLiteral("exports"))).removeRecursively());
    EXPECT_EQ(platform::StartingSaveFolder(), home.filePath(QStringLiteral("Documents")));

    qputenv("HOME", savedHome);
    if (savedConfig.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", savedConfig);
}

} // namespace
