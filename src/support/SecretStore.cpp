/*
 * Backs small secrets with the desktop secret service, or with a map in memory when another store
 * has been set. Callers go through shared(), which returns the override if there is one and
 * otherwise a single keychain object created on first use. Each keychain call builds a job on the
 * stack and waits for it in runJob(), then turns the job's error into a status or a bool.
 */
#include "support/SecretStore.h"

#include <QEventLoop>

#include <qt6keychain/keychain.h>

#include <atomic>

namespace lumeret {
namespace {

std::atomic<SecretStore*> sharedOverride{nullptr};

template <typename Job>
void runJob(Job& job) {
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    // The job lives on the caller's stack and is still asked for its error afterwards, so it must
    // not delete itself on finishing.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

SecretStore& SecretStore::shared() {
    if (SecretStore* store = sharedOverride.load()) return *store;
    static KeychainSecretStore keychain;
    return keychain;
}

void SecretStore::setShared(SecretStore* store) { sharedOverride.store(store); }

SecretStore::Lookup KeychainSecretStore::read(const QString& service, const QString& account) {
    QKeychain::ReadPasswordJob job(service);
    job.setKey(account);
    runJob(job);
    // A missing entry is kept apart from a failure, because a caller may create a secret only in
    // the first case.
    if (job.error() == QKeychain::EntryNotFound) return {Status::notFound, {}};
    if (job.error() != QKeychain::NoError) return {Status::failed, {}};
    return {Status::found, job.binaryData()};
}

bool KeychainSecretStore::add(const QString& service, const QString& account, const QByteArray& data) {
    QKeychain::WritePasswordJob job(service);
    job.setKey(account);
    job.setBinaryData(data);
    runJob(job);
    return job.error() == QKeychain::NoError;
}

SecretStore::Lookup MemorySecretStore::read(const QString& service, const QString& account) {
    std::lock_guard guard(lock_);
    // Checked before the lookup, so a locked store reports failed even for an item it does not
    // hold.
    if (locked_) return {Status::failed, {}};
    const auto it = items_.constFind({service, account});
    if (it == items_.constEnd()) return {Status::notFound, {}};
    return {Status::found, *it};
}

bool MemorySecretStore::add(const QString& service, const QString& account, const QByteArray& data) {
    std::lock_guard guard(lock_);
    if (locked_ || items_.contains({service, account})) return false;
    items_.insert({service, account}, data);
    return true;
}

void MemorySecretStore::setLocked(bool locked) {
    std::lock_guard guard(lock_);
    locked_ = locked;
}

// Replaces an existing item and ignores the lock flag, unlike add().
void MemorySecretStore::put(const QString& service, const QString& account, const QByteArray& data) {
    std::lock_guard guard(lock_);
    items_.insert({service, account}, data);
}

int MemorySecretStore::count() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(items_.size());
}

}  // namespace lumeret
