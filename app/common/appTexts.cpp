// Small text helpers and the program's version texts. The fingerprint and
// file time read the program file once per run and never again.
#include "common/appTexts.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextStream>

#include "KivraneCStore.h"
#include "KivraneEncrypt.h"
#include "KivraneSystem.h"
#include "KivraneToken.h"
#include "KivraneUtils.h"
#include "cloudApiUtil.h"
#include "session/appSessionState.h"
#include "uiFormat.h"

namespace {

constexpr unsigned kBuildNumber = 149;

} // namespace

QString formatThousands64(uint64_t value) {
    return formatThousands(value);
}

QString formatThousands32(uint32_t value) {
    return formatThousands(value);
}

QString styledSpan(const QString &style, const QString &text) {
    // Both values go into one arg call, which fills the two places in a single pass: a "%2" inside
    // the style stays as it is instead of being replaced by the text.
    return QStringLiteral("<span style=\"%1\">%2</span>").arg(style, text);
}

QString joinStringList(const QStringList &items, const QString &separator) {
    return items.join(separator);
}

QStringList splitString(const QString &text, const QString &delimiters) {
    QStringList pieces;
    KIV_TOKEN *token = kivTokenCreate(text.toUtf8().constData(), delimiters.toUtf8().constData());
    if (token == nullptr) {
        return pieces;
    }
    for (const char *piece = kivTokenFirst(token); piece != nullptr; piece = kivTokenNext(token)) {
        // fromUtf8 copies the piece, so the list keeps nothing of the token once it is freed
        // below.
        pieces.append(QString::fromUtf8(piece));
    }
    kivTokenFree(token);
    return pieces;
}

QStringList placeholderNames(const QString &text) {
    // At least one character must stand between the brackets, so "<>" is passed over. "a< x
    // >b<y><y>" gives "<x>", "<y>", "<y>": repeats are kept.
    static const QRegularExpression placeholder(QStringLiteral("<([^>]+)>"));
    QStringList names;
    QRegularExpressionMatchIterator matches = placeholder.globalMatch(text);
    while (matches.hasNext()) {
        names.append(QLatin1Char('<') + matches.next().captured(1).trimmed() + QLatin1Char('>'));
    }
    return names;
}

void logJsonObject(const QJsonObject &object) {
    // Without noquote, QDebug would print the string in quotes with its line breaks escaped, and
    // the indentation would be lost.
    qDebug().noquote() << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

QString readTextFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return QString();
    }
    QTextStream stream(&file);
    QString text;
    QString line;
    while (stream.readLineInto(&line)) {
        text += line;
    }
    return text;
}

QString versionText() {
    return QString::asprintf("%s.%u", krvCloudClientVersion(), kBuildNumber);
}

QString loginTitleText() {
    return sessionState()->renderFarmName;
}

QString buildFingerprint() {
    // The first caller sets the static while others wait for it, so the file is hashed once. A
    // failure is kept too: the text then stays empty for the rest of the run.
    static const QString fingerprint = [] {
        KivraneCStore store;
        const char *sha1 = kivEncryptSha1File(kivModulePath(&store), &store);
        const char *crc = sha1 ? kivCrc32Text(sha1, &store) : nullptr;
        // The QString is made while the store still exists, so no pointer into it leaves this
        // block.
        return QString::fromLatin1(crc ? crc : "").toUpper();
    }();
    return fingerprint;
}

uint32_t programFileTime() {
    static const uint32_t seconds = [] {
        KivraneCStore store;
        const char *path = kivModulePath(&store);
        // An unsigned 32-bit count of seconds lasts until 2106. A null path gives 0, which is then
        // kept for the run.
        return path ? uint32_t(QFileInfo(QString::fromUtf8(path)).lastModified().toSecsSinceEpoch()) : 0u;
    }();
    return seconds;
}
