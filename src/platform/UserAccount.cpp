/*
 * Looks up a login name with getpwuid_r, whose strings live in the local buffer, so the name is
 * copied into the returned QString.
 */
#include "platform/UserAccount.h"

#include <pwd.h>

#include <vector>

namespace lumeret::UserAccount {

QString name(uid_t user) {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return QString::fromLocal8Bit(found->pw_name);
    }
    return QStringLiteral("user ") + QString::number(user);
}

}  // namespace lumeret::UserAccount
