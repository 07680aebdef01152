// The user database, as far as Corvane needs it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace corvane {

// The home directory the system records for `uid`; absent when there is no entry.
std::optional<std::string> userDatabaseHome(uid_t uid);

}  // namespace corvane
