// The password the unattended runs sign in with, kept in the operating system's credential store (the
// Secret Service on Linux, the Credential Manager on Windows), one entry per company and user. Nothing of it
// is written to a file of ours. The calls wait for the store; while they wait only events that cannot reach
// the program's handlers run (no clicks, no keys).
#pragma once

#include <QString>

#include <optional>

namespace qv::signin {

// Throws AppError when the store cannot be reached or refuses.
void storeSecret(const QString& company, const QString& user, const QString& password);
// nullopt when the company and user have no entry; throws AppError when the store cannot be reached.
std::optional<QString> readSecret(const QString& company, const QString& user);
// Removing an entry that is not there is no error.
void deleteSecret(const QString& company, const QString& user);

}  // namespace qv::signin
