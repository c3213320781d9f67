#pragma once
// Inside the module: the stored words read back, and the pending operations. Tests include it;
// other modules use install_store.hpp.

#include "core/storage/install_store.hpp"

namespace brindlow::storage {

// A stored word back to its enumeration; nullopt for a text that is no exact word.
std::optional<InstallStatus> install_status_from_word(std::string_view word);
std::optional<OperationKind> operation_kind_from_word(std::string_view word);
std::optional<OperationStatus> operation_status_from_word(std::string_view word);

// Every operation whose status is exactly pending, oldest first.
DbResult<std::vector<InstallOperation>> list_pending_operations(Connection& db);

}  // namespace brindlow::storage
