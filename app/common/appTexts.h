// The application's small text helpers: numbers with thousands separators,
// splitting and joining, placeholder names, a text file read whole, and the
// program's version, build fingerprint and the session farm's title. Pure
// functions of their input except where a comment says what they read.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

class QJsonObject;

QString formatThousands64(uint64_t value);
QString formatThousands32(uint32_t value);
// <span style="style">text</span>
QString styledSpan(const QString &style, const QString &text);
// The items with the separator between two of them.
QString joinStringList(const QStringList &items, const QString &separator);
// The non-empty pieces of the text between any of the delimiter characters.
QStringList splitString(const QString &text, const QString &delimiters);
// Every "<name>" of the text, in order, with blanks inside the brackets trimmed.
QStringList placeholderNames(const QString &text);
// Writes the object as indented JSON to the debug log.
void logJsonObject(const QJsonObject &object);
// The file's text with its line ends removed (lines joined without
// separator); empty when it cannot be opened.
QString readTextFile(const QString &path);

// The client version with the build number: "2.14.149".
QString versionText();
// The session farm's display name, for window titles.
QString loginTitleText();
// The program file's fingerprint: the CRC-32 in upper-case hex of its SHA-1
// hex digest. Computed once per run; any thread.
QString buildFingerprint();
// The program file's modification time in seconds; read once per run; any thread.
uint32_t programFileTime();
