// The small files the application tests compare against (golden JSON
// documents), kept in tests/app/data.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace kivtest {

// The bytes of a file in tests/app/data; empty when it cannot be read.
inline QByteArray appTestData(const QString &name) {
    QFile file(QStringLiteral(APP_TEST_DATA "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace kivtest
