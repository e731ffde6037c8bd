#include "history/ViewerCommandLine.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct ParseCase {
    const char *what;
    QStringList arguments;
    QString handle;
    std::optional<int> langIndex;
};

} // namespace

TEST(ViewerCommandLine, TheLanguageOptionWinsOverTheSettingsAndTheHandleIsTheOtherArgument)
{
    const ParseCase cases[] = {
        {"nothing", {}, {}, std::nullopt},
        {"a handle alone, as older programs start it", {QStringLiteral("anna@example.org")},
            QStringLiteral("anna@example.org"), std::nullopt},
        {"English, then the handle", {QStringLiteral("--interface-language=1"), QStringLiteral("anna@example.org")},
            QStringLiteral("anna@example.org"), 1},
        {"Chinese after the handle", {QStringLiteral("anna@example.org"), QStringLiteral("--interface-language=0")},
            QStringLiteral("anna@example.org"), 0},
        {"the language without a handle", {QStringLiteral("--interface-language=1")}, {}, 1},
        {"a value that is no number leaves the settings' value",
            {QStringLiteral("--interface-language=en"), QStringLiteral("bob")}, QStringLiteral("bob"), std::nullopt},
        {"an empty value too", {QStringLiteral("--interface-language=")}, {}, std::nullopt},
        {"the last number wins",
            {QStringLiteral("--interface-language=0"), QStringLiteral("--interface-language=1"),
                QStringLiteral("--interface-language=x")},
            {}, 1},
        {"a handle with spaces and a second argument", {QStringLiteral("Anna Lee"), QStringLiteral("extra")},
            QStringLiteral("Anna Lee"), std::nullopt},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.what);
        const ViewerCommandLine line = ParseViewerArguments(c.arguments);
        EXPECT_EQ(line.handle, c.handle);
        EXPECT_EQ(line.langIndex, c.langIndex);
    }
}

TEST(ViewerCommandLine, WhatTheTranslatorWindowPassesReadsBack)
{
    for (const QString &handle : {QString(), QStringLiteral("anna@example.org"), QStringLiteral("--odd")}) {
        for (int langIndex : {0, 1}) {
            const QStringList arguments = ViewerArguments(handle, langIndex);
            EXPECT_EQ(arguments.size(), handle.isEmpty() ? 1 : 2) << "no empty handle argument";
            const ViewerCommandLine line = ParseViewerArguments(arguments);
            EXPECT_EQ(line.handle, handle);
            EXPECT_EQ(line.langIndex, langIndex);
        }
    }
}
