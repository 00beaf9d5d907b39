// Password hashing and random keys for kestrumd (see users.h), over libsodium.
#include "server/users.h"

#include <sodium.h>

#include <stdexcept>
#include <string>

namespace server {

void initCrypto()
{
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

std::string hashPassword(std::string_view password)
{
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("password hashing failed (out of memory)");
    return std::string(out);
}

bool verifyPassword(std::string_view hash, std::string_view password)
{
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    std::string h(hash);  // NUL-terminated copy
    return crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
}

bool isValidUserName(std::string_view name)
{
    if (name.empty() || name.size() > 64) return false;
    for (unsigned char c : name)
        if (c < 32 || c == 127) return false;
    return true;
}

std::string randomKey()
{
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return std::string(hex);
}

}  // namespace server
