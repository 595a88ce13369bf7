/*
 * Keeps secrets in the desktop's secret service through QtKeychain. Each operation starts a job of
 * its own and returns before the job has finished, so only a read reports back, through its
 * callback. Callers reach the store through secretStore(), which prefers one set by
 * setSecretStore().
 */
#include "session/appSecretStore.h"

#include <QObject>

#include <qt5keychain/keychain.h>

namespace {

const QString kService = QStringLiteral("Vantorel");

// The desktop's secret service. Never falls back to a file of its own.
class KeychainStore : public SecretStore {
  public:
    void write(const QString &key, const QString &secret) override {
        auto *job = new QKeychain::WritePasswordJob(kService);
        job->setInsecureFallback(false);
        // The job deletes itself once it has finished, so nothing here keeps or frees the pointer.
        job->setAutoDelete(true);
        job->setKey(key);
        job->setTextData(secret);
        job->start();
    }

    void read(const QString &key, std::function<void(bool, const QString &)> done) override {
        auto *job = new QKeychain::ReadPasswordJob(kService);
        job->setInsecureFallback(false);
        job->setAutoDelete(true);
        job->setKey(key);
        QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job *finished) {
            auto *reader = static_cast<QKeychain::ReadPasswordJob *>(finished);
            // Any error counts as not found, be it a missing entry or an unreachable service.
            const bool found = reader->error() == QKeychain::NoError;
            done(found, found ? reader->textData() : QString());
        });
        job->start();
    }

    void remove(const QString &key) override {
        auto *job = new QKeychain::DeletePasswordJob(kService);
        job->setInsecureFallback(false);
        job->setAutoDelete(true);
        job->setKey(key);
        job->start();
    }
};

// Not owned: a store put here must outlive its use or be replaced with null first.
SecretStore *chosen = nullptr;

} // namespace

SecretStore &secretStore() {
    static KeychainStore keychain;
    return chosen ? *chosen : keychain;
}

void setSecretStore(SecretStore *store) {
    chosen = store;
}
