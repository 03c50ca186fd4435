// The per-command token cache.
#include "utils/account_token_cache.hpp"

namespace vl::utils {

// The prefix keeps equal ids of the two providers apart: "a1" becomes "google/a1" or
// "microsoft/a1". It takes no lock, so the methods can call it while they hold the mutex.
std::string AccountTokenCache::key(AccountKind kind, std::string_view account_id) {
  return (kind == AccountKind::google ? "google/" : "microsoft/") + std::string(account_id);
}

std::optional<StoredTokens> AccountTokenCache::find(AccountKind kind, std::string_view account_id) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key(kind, account_id));
  // An entry made by first_use or by one of the notes has no tokens yet, so an existing entry can
  // answer nothing as well.
  if (it == entries_.end()) return std::nullopt;
  return it->second.tokens;
}

void AccountTokenCache::put(AccountKind kind, std::string_view account_id, StoredTokens tokens) {
  std::lock_guard lock(mutex_);
  // Replaces the tokens alone; the use flag, the notes and the disconnected mark of the account
  // stay as they were.
  entries_[key(kind, account_id)].tokens = std::move(tokens);
}

bool AccountTokenCache::first_use(AccountKind kind, std::string_view account_id) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[key(kind, account_id)];
  // The old value is read and the flag set under one lock, so of several threads asking at once
  // exactly one gets true.
  return !std::exchange(entry.used, true);
}

void AccountTokenCache::note_renewed_after_refusal(AccountKind kind, std::string_view account_id,
                                                   std::string_view new_token) {
  std::lock_guard lock(mutex_);
  entries_[key(kind, account_id)].renewed_token = std::string(new_token);
}

bool AccountTokenCache::renewed_after_refusal(AccountKind kind, std::string_view account_id,
                                              std::string_view access_token) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key(kind, account_id));
  // Only the token last noted matches; once a different one is in use, a refusal of it counts as a
  // first refusal again.
  return it != entries_.end() && it->second.renewed_token && *it->second.renewed_token == access_token;
}

void AccountTokenCache::note_unusable(AccountKind kind, std::string_view account_id, std::string text) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[key(kind, account_id)];
  // The first reason stays, and later ones are dropped.
  if (!entry.unusable) entry.unusable = std::move(text);
}

std::optional<std::string> AccountTokenCache::unusable(AccountKind kind, std::string_view account_id) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key(kind, account_id));
  return it == entries_.end() ? std::nullopt : it->second.unusable;
}

void AccountTokenCache::mark_disconnected(AccountKind kind, std::string_view account_id) {
  std::lock_guard lock(mutex_);
  entries_[key(kind, account_id)].disconnected = true;
}

bool AccountTokenCache::disconnected(AccountKind kind, std::string_view account_id) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key(kind, account_id));
  return it != entries_.end() && it->second.disconnected;
}

}  // namespace vl::utils
