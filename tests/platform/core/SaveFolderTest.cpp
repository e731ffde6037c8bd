#include "platform/core/SaveFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// Whatever the text, the suggested name is one file's name in the dialog's folder, short enough
// for the file system, and keeps what it can of the text.
TEST(SaveFolder, SafeFileNameIsOneFileInTheFolder)
{
    const QString longText = QString(300, QChar(0x4F60)); // 3 bytes of UTF-8 each
    const struct {
        const char *what;
        QString text;
        QString expected;
    } cases[] = {
        {"plain", QStringLiteral("apple pie"), QStringLiteral("apple pie.txt")},
        {"slash", QStringLiteral("a/b"), QStringLiteral("a-b.txt")},
        {"backslash", QStringLiteral("a\\b"), QStringLiteral("a-b.txt")},
        {"reserved", QStringLiteral("a:*\"?<>|b"), QStringLiteral("a-------b.txt")},
        {"NUL", QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b"), QStringLiteral("a-b.txt")},
        {"control", QStringLiteral("a\nb\tc\x1f\x7f"), QStringLiteral("a-b-c--.txt")},
        {"parent", QStringLiteral(".."), QStringLiteral("-..txt")},
        {"parent path", QStringLiteral("../x"), QStringLiteral("-.-x.txt")},
        {"hidden", QStringLiteral(".profile"), QStringLiteral("-profile.txt")},
        {"empty", QString(), QStringLiteral("-.txt")},
        {"emoji", QStringLiteral("ok \U0001F600"), QStringLiteral("ok \U0001F600.txt")},
        {"long", longText, QString(83, QChar(0x4F60)) + QStringLiteral(".txt")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = platform::SafeFileName(c.text, QStringLiteral(".txt"));
        EXPECT_EQ(name, c.expected) << name.toStdString();
        EXPECT_LE(name.toUtf8().size(), platform::kMaxFileNameBytes);
        EXPECT_EQ(QFileInfo(name).fileName(), name);
        // A file of that name can be made in a folder, and it is there.
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QFile file(QDir(folder.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << file.errorString().toStdString();
        file.close();
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }
}

} // namespace
