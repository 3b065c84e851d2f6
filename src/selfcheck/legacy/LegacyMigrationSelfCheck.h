#pragma once

namespace lumeret::LegacyMigrationSelfCheck {

// The "legacy migration" stage: on throw-away folders under "lumeret-migration-<UUID>", the move of an
// earlier support folder (WAL rows, corrupt, conflicting, interrupted, linked, busy, journalled), the
// clean-up of staging folders, the preference domain and preference files. Prints nothing; the first
// failing case throws SelfCheckError::assertion("<case label>: <text form of its error>").
void run();

}  // namespace lumeret::LegacyMigrationSelfCheck
