#pragma once

#include <QString>

#include <sys/types.h>

namespace lumeret::UserAccount {

// The login name of a user id as messages name an owner ("root"); "user 1234" when it has none.
QString name(uid_t user);

}  // namespace lumeret::UserAccount
