// Where the saved login's password is kept: the desktop's secret service,
// behind a small interface so that tests put a store of their own in its
// place. The password is never written to a file of ours; without a secret
// service it is not kept at all. GUI thread only; answers come back on it.
#pragma once

#include <QString>

#include <functional>

class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // Keeps the secret under the key, replacing an older one; failures are silent.
    virtual void write(const QString &key, const QString &secret) = 0;
    // Looks the key up; `done` runs later on the GUI thread with found and the secret.
    virtual void read(const QString &key, std::function<void(bool found, const QString &secret)> done) = 0;
    virtual void remove(const QString &key) = 0;
};

// The store in use: the secret service unless a test set another.
SecretStore &secretStore();
// Puts `store` in place (null: the secret service again). The store stays the caller's.
void setSecretStore(SecretStore *store);
