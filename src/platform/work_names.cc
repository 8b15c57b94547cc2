/*
 * Builds the names of temporaries, claims and lock files from numbers, and takes the first two
 * kinds apart again. The parsers must accept what the builders spell for real process ids and
 * counters, so both sides share the same head and tail constants.
 */
#include "platform/work_names.h"

#include "platform/platform.h"

namespace dw {

namespace {

constexpr std::string_view kTemporaryHead = ".dw", kTemporaryTail = ".tmp";
// Also begins with the temporary head, but "claim" fails as a process id, so a claim is never
// taken for a temporary.
constexpr std::string_view kClaimHead = ".dwclaim-";

// The decimal number `digits` spells when it has no leading zero and is at most `most`.
bool plainNumberUpTo(std::string_view digits, unsigned long long most) {
  // Ten digits are enough for 4294967295 and keep the sum from overflowing. "0" passes, "012" does
  // not.
  if (digits.empty() || digits.size() > 10 || (digits[0] == '0' && digits.size() > 1)) return false;
  unsigned long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= most;
}

}  // namespace

std::string passTemporaryName(std::uint64_t pid, std::uint64_t n) {
  return std::string(kTemporaryHead) + std::to_string(pid) + "-" + std::to_string(n) +
         std::string(kTemporaryTail);
}

bool isPassTemporaryName(std::string_view name) {
  // A name no longer than head and tail together, such as ".dw.tmp", would leave no middle and is
  // refused.
  if (name.size() <= kTemporaryHead.size() + kTemporaryTail.size() ||
      !name.starts_with(kTemporaryHead) || !name.ends_with(kTemporaryTail))
    return false;
  std::string_view middle = name.substr(
      kTemporaryHead.size(), name.size() - kTemporaryHead.size() - kTemporaryTail.size());
  std::size_t dash = middle.find('-');
  if (dash == std::string_view::npos) return false;
  // A process id the kernel can give (at most 2^22), then the counter, an unsigned number.
  std::string_view pid = middle.substr(0, dash), counter = middle.substr(dash + 1);
  // A second dash ends up in the counter and fails there: "1-2-3" gives the counter "2-3".
  return plainNumberUpTo(pid, 4194304) && pid != "0" && plainNumberUpTo(counter, 4294967295ULL);
}

std::string claimName(std::uint64_t pid, std::uint64_t n, std::string_view name) {
  return std::string(kClaimHead) + std::to_string(pid) + "-" + std::to_string(n) + "-" +
         std::string(name);
}

// From ".dwclaim-12-0-A-B.TXT" the loop strips "12-" and "0-", leaving "A-B.TXT" with its own dash
// intact.
std::string claimedName(std::string_view claimName) {
  if (!claimName.starts_with(kClaimHead)) return {};
  std::string_view rest = claimName.substr(kClaimHead.size());
  // Two numbers, each followed by "-", then the name.
  for (int number = 0; number < 2; ++number) {
    std::size_t digits = 0;
    // A 64-bit number has at most 20 digits.
    while (digits < rest.size() && digits < 20 && rest[digits] >= '0' && rest[digits] <= '9')
      ++digits;
    if (digits == 0 || digits == rest.size() || rest[digits] != '-') return {};
    rest.remove_prefix(digits + 1);
  }
  return isDosFileName(rest) ? std::string(rest) : std::string();
}

std::string incomingLockFileName(std::uint64_t device, std::uint64_t inode) {
  return "incoming-" + std::to_string(device) + "-" + std::to_string(inode) + ".lck";
}

}  // namespace dw
