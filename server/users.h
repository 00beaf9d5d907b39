// Password hashes of kestrumd's login store: argon2id strings from libsodium. The store itself
// (^%KUSER in the %SYS database) is kept by sysroutines.cpp; this file holds the hashing only.
// Thread rule: every function is thread-safe (call initCrypto() once first).
#pragma once

#include <string>
#include <string_view>

namespace server {

// Initialises libsodium. Throws std::runtime_error when it cannot.
void initCrypto();
// An argon2id hash string of 'password' (salt and parameters inside). Throws when out of memory.
std::string hashPassword(std::string_view password);
// True when 'password' matches 'hash'; false for a wrong password or a malformed hash.
bool verifyPassword(std::string_view hash, std::string_view password);
// User names: 1 to 64 bytes, no control bytes.
bool isValidUserName(std::string_view name);
// 128 random bits as 32 lower-case hex digits.
std::string randomKey();

}  // namespace server
