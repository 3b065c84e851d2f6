#pragma once

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QString>

#include <mutex>

namespace lumeret {

// Small secrets kept by the user's secret service, one per service and account. Never a plain file.
class SecretStore {
public:
    enum class Status { found, notFound, failed };
    struct Lookup {
        Status status = Status::failed;
        QByteArray data;
    };

    virtual ~SecretStore() = default;
    virtual Lookup read(const QString& service, const QString& account) = 0;
    // False when the item could not be stored; nothing is left behind then.
    virtual bool add(const QString& service, const QString& account, const QByteArray& data) = 0;

    // The secret service of the session bus unless tests set another store.
    static SecretStore& shared();
    static void setShared(SecretStore* store);
};

// QtKeychain against the Secret Service; its plaintext fallback stays off, so without a running
// secret service every call fails. Blocks its thread on a local event loop while the job runs.
class KeychainSecretStore : public SecretStore {
public:
    Lookup read(const QString& service, const QString& account) override;
    bool add(const QString& service, const QString& account, const QByteArray& data) override;
};

// Tests: items in memory; `locked` makes every call fail as a locked or absent service does.
class MemorySecretStore : public SecretStore {
public:
    Lookup read(const QString& service, const QString& account) override;
    bool add(const QString& service, const QString& account, const QByteArray& data) override;

    void setLocked(bool locked);
    void put(const QString& service, const QString& account, const QByteArray& data);
    int count() const;

private:
    mutable std::mutex lock_;
    bool locked_ = false;
    QMap<QPair<QString, QString>, QByteArray> items_;
};

}  // namespace lumeret
