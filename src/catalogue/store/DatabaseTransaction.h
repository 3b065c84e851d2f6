#pragma once

#include "catalogue/store/Database.h"

#include <type_traits>

namespace lumeret {

// Runs body between "BEGIN IMMEDIATE;" and "COMMIT;" on the database queue's thread; on failure rolls
// back (its own error dropped) and rethrows the first error. A failing BEGIN is thrown as it is.
template <typename Body>
auto inTransaction(Database& database, Body&& body) -> decltype(body()) {
    database.execute("BEGIN IMMEDIATE;");
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            database.execute("COMMIT;");
        } else {
            auto result = body();
            database.execute("COMMIT;");
            return result;
        }
    } catch (...) {
        try {
            database.execute("ROLLBACK;");
        } catch (...) {
        }
        throw;
    }
}

}  // namespace lumeret
