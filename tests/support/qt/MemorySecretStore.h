// A secret store in memory for tests of the saved login: what was written,
// answered on the next turn of the event loop as the secret service would.
// Header only: it stands on the application's interface, which the GUI kit's
// tests do not link.
#pragma once

#include <QMap>
#include <QString>
#include <QTimer>

#include "session/appSecretStore.h"

namespace kivtest {

class MemorySecretStore : public SecretStore {
  public:
    MemorySecretStore() { setSecretStore(this); }
    ~MemorySecretStore() override { setSecretStore(nullptr); }
    void write(const QString &key, const QString &secret) override { secrets[key] = secret; }
    void read(const QString &key, std::function<void(bool, const QString &)> done) override {
        const bool found = secrets.contains(key);
        const QString secret = secrets.value(key);
        QTimer::singleShot(0, [done, found, secret] { done(found, secret); });
    }
    void remove(const QString &key) override { secrets.remove(key); }

    QMap<QString, QString> secrets;
};

} // namespace kivtest
