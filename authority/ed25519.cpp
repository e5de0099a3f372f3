#include "authority/ed25519.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>

#include "core/error.h"

namespace authority {
namespace {

// OpenSSL 3.0 takes any 32 bytes as a raw Ed25519 key (y = 2, off the curve, included) and libsodium
// refuses small-order points, so neither decides what a point is: the decoding of RFC 8032 5.1.3 is done
// here, with plain big-number arithmetic (it runs once per key, not per signature).

struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn make_bn() {
  Bn n(BN_new());
  if (!n) core::internal_failure("out of memory for a big number");
  return n;
}

Bn from_hex(const char* hex) {
  BIGNUM* n = nullptr;
  if (BN_hex2bn(&n, hex) == 0) core::internal_failure("a constant of the curve does not parse");
  return Bn(n);
}

void check(int ok) {
  if (ok != 1) core::internal_failure("big-number arithmetic failed");
}

bool decodes_as_point(std::span<const std::uint8_t, 32> encoded) {
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  if (!ctx) core::internal_failure("out of memory for a big-number context");
  BN_CTX* c = ctx.get();

  const Bn p = from_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
  const Bn d = from_hex("52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3");
  const Bn sqrt_m1 = from_hex("2b8324804fc1df0b2b4d00993dfbd7a72f431806ad2fe478c4ee1b274a0ea0b0");

  std::array<std::uint8_t, 32> y_bytes;
  std::ranges::copy(encoded, y_bytes.begin());
  const bool x_odd = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;
  Bn y(BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), nullptr));
  if (!y) core::internal_failure("out of memory for a big number");
  if (BN_cmp(y.get(), p.get()) >= 0) return false;  // not the canonical encoding of any y

  // u = y^2 - 1, v = d y^2 + 1
  const Bn y2 = make_bn(), u = make_bn(), v = make_bn();
  check(BN_mod_sqr(y2.get(), y.get(), p.get(), c));
  check(BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), c));
  check(BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), c));
  check(BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), c));

  // The candidate root x = u v^3 (u v^7)^((p - 5) / 8)
  const Bn v3 = make_bn(), v7 = make_bn(), t = make_bn(), e = make_bn(), x = make_bn();
  check(BN_mod_sqr(t.get(), v.get(), p.get(), c));
  check(BN_mod_mul(v3.get(), t.get(), v.get(), p.get(), c));
  check(BN_mod_sqr(t.get(), v3.get(), p.get(), c));
  check(BN_mod_mul(v7.get(), t.get(), v.get(), p.get(), c));
  check(BN_mod_mul(t.get(), u.get(), v7.get(), p.get(), c));
  check(BN_copy(e.get(), p.get()) != nullptr ? 1 : 0);
  check(BN_sub_word(e.get(), 5));
  check(BN_rshift(e.get(), e.get(), 3));
  check(BN_mod_exp(t.get(), t.get(), e.get(), p.get(), c));
  check(BN_mod_mul(x.get(), u.get(), v3.get(), p.get(), c));
  check(BN_mod_mul(x.get(), x.get(), t.get(), p.get(), c));

  // v x^2 = u: x is a root; v x^2 = -u: x sqrt(-1) is; anything else: no root exists.
  const Bn vx2 = make_bn(), minus_u = make_bn();
  check(BN_mod_sqr(vx2.get(), x.get(), p.get(), c));
  check(BN_mod_mul(vx2.get(), vx2.get(), v.get(), p.get(), c));
  check(BN_mod_sub(minus_u.get(), p.get(), u.get(), p.get(), c));
  if (BN_cmp(vx2.get(), u.get()) == 0) {
    // x is a root
  } else if (BN_cmp(vx2.get(), minus_u.get()) == 0) {
    check(BN_mod_mul(x.get(), x.get(), sqrt_m1.get(), p.get(), c));
  } else {
    return false;
  }
  // x = 0 has no negative: a set sign bit there names no point.
  return !(BN_is_zero(x.get()) && x_odd);
}

}  // namespace

void Ed25519PublicKey::KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

Ed25519PublicKey::Ed25519PublicKey(std::span<const std::uint8_t, 32> encoded, std::unique_ptr<EVP_PKEY, KeyFree> key)
    : key_(std::move(key)) {
  std::ranges::copy(encoded, bytes_.begin());
}

std::optional<Ed25519PublicKey> Ed25519PublicKey::decode(std::span<const std::uint8_t, 32> encoded) {
  if (!decodes_as_point(encoded)) return std::nullopt;
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, encoded.data(), encoded.size()));
  if (!key) core::internal_failure("OpenSSL refused an Ed25519 point as a key");
  return Ed25519PublicKey(encoded, std::move(key));
}

bool Ed25519PublicKey::verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t, 64> signature) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx) core::internal_failure("out of memory for a signature check");
  // Ed25519 hashes internally: no digest is named.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1) {
    core::internal_failure("OpenSSL could not start an Ed25519 check");
  }
  const bool valid =
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  // A refused signature leaves entries on this thread's OpenSSL error queue; later callers must not
  // mistake them for their own failure.
  if (!valid) ERR_clear_error();
  return valid;
}

bool is_ed25519_point(std::span<const std::uint8_t, 32> encoded) { return decodes_as_point(encoded); }

}  // namespace authority
